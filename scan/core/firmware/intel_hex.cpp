/*
 * Turns Intel HEX text into one contiguous image and its start address. Each record is decoded to
 * bytes and checked for length and checksum before its type is acted on: base records move the
 * base, data records append at base plus offset. Records must therefore come in ascending address
 * order, and success is reported only on reaching an end record.
 */
#include "firmware/intel_hex.h"

namespace firmware {

namespace {
constexpr size_t kMaxImageBytes = 64u * 1024 * 1024;  // bound on what a hex file may span

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool parseIntelHex(const std::string& text, uint32_t* start, std::vector<uint8_t>* image, std::string* error)
{
    image->clear();
    bool haveBase = false;
    uint32_t first = 0, base = 0;
    size_t pos = 0, lineNo = 0;
    // Every refusal leaves the image empty. lineNo counts records, as blank lines are skipped
    // before it is incremented.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        image->clear();
        return false;
    };
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\r' || c == '\n') {
            ++pos;
            continue;
        }
        ++lineNo;
        if (c != ':') return fail("a record must start with ':'");
        ++pos;
        std::vector<uint8_t> rec;
        while (pos + 1 < text.size() + 1 && pos < text.size() && text[pos] != '\r' && text[pos] != '\n') {
            if (pos + 1 >= text.size()) return fail("odd number of hex digits");
            const int hi = hexValue(text[pos]), lo = hexValue(text[pos + 1]);
            if (hi < 0 || lo < 0) return fail("not a hex digit");
            rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
            pos += 2;
        }
        // Five bytes surround the data: length, two offset bytes, type and checksum. A record with
        // length 0x10 must decode to 21 bytes.
        if (rec.size() < 5 || rec.size() != size_t(rec[0]) + 5) return fail("record length does not match");
        // The checksum byte brings the sum of the record to zero modulo 256: 02 00 00 04 08 00 F2
        // adds up to 0x100, which wraps to 0.
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) return fail("checksum mismatch");
        const uint8_t len = rec[0];
        const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* data = rec.data() + 4;
        // Text after the end record is ignored. With no data records the image is empty and the
        // call still succeeds.
        if (type == 0x01) {
            *start = haveBase ? first : 0;
            return true;
        }
        if (type == 0x02 || type == 0x04) {
            if (len != 2) return fail("extended address record needs two bytes");
            const uint32_t value = uint32_t(data[0]) << 8 | data[1];
            // Type 02 holds a segment, so 0x1000 gives 0x10000; type 04 holds the upper half of
            // the address, so 0x0800 gives 0x08000000.
            const uint32_t newBase = type == 0x02 ? value * 16 : value << 16;
            if (!haveBase) {
                haveBase = true;
                // Provisional: the first data byte moves the start up to its own address.
                first = newBase;
            } else if (newBase < first) {
                return fail("address below the image start");
            }
            base = newBase;
            continue;
        }
        if (type != 0x00) continue;  // start address records do not place data
        if (!haveBase) {
            haveBase = true;
            first = 0;
            base = 0;
        }
        const uint64_t at = uint64_t(base) + offset;
        if (at < first) return fail("address below the image start");
        // The image starts at its first data byte, so a file that only places a page
        // high up in the flash does not blank everything below it.
        if (image->empty() && len > 0) first = static_cast<uint32_t>(at);
        const uint64_t rel = at - first;
        if (rel + len > kMaxImageBytes) return fail("the image would exceed 64 MB");
        // Must precede the resize, which would otherwise cut off bytes already stored.
        if (rel < image->size()) return fail("records overlap or go backwards");
        // Fills only the gap: with 16 bytes stored and a record at 0x20, bytes 16 to 31 become
        // 0xFF.
        image->resize(static_cast<size_t>(rel), 0xFF);
        image->insert(image->end(), data, data + len);
    }
    return fail("no end-of-file record");
}

}  // namespace firmware
