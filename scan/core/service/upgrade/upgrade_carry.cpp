/*
 * Keeps a unit's own data across a firmware write. Blocks read from the device are collected in
 * DeviceBlocks, carriedRanges() tells which stretches of flash have to be carried over,
 * personaliseImage() puts them into the image, and writePersonalisedCopy() seals the result as a
 * package next to the untouched original. saveBackup() and loadBackup() hold the same blocks on
 * disk. The pending marks are small files, one per serial number, that note a unit and its port
 * until removePendingMark() deletes them.
 */
#include "service/upgrade/upgrade_carry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>

#include "shell/private_files.h"

namespace cloudwend {

namespace {

// Exactly eight characters without a closing zero; saveBackup() and loadBackup() both count on
// that length.
constexpr char kBackupMagic[8] = {'C', 'W', 'U', 'P', 'B', 'K', '0', '1'};

// Returns false so that a caller can set the text and leave in one statement; a null `error` is
// allowed.
bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The key block lies at the start of the buffer, the record at kRecordInBuffer. The size test
// covers the end of the record, and a buffer that is too short leaves `blocks` unchanged.
bool blocksFromModuleBuffer(const std::vector<uint8_t>& buffer, DeviceBlocks* blocks)
{
    if (buffer.size() < kRecordInBuffer + kRecordBytes) return false;
    std::memcpy(blocks->keyBlock.data(), buffer.data(), kKeyBlockBytes);
    std::memcpy(blocks->record.data(), buffer.data() + kRecordInBuffer, kRecordBytes);
    blocks->haveModule = true;
    return true;
}

bool moduleBlocksValid(const DeviceBlocks& blocks, bool withRecord)
{
    if (!blocks.haveModule) return false;
    // The flag is stored low byte first: the bytes 0x34 0x12 would read as 0x1234.
    const uint16_t flag = static_cast<uint16_t>(blocks.record[kValidFlagOffset] | (blocks.record[kValidFlagOffset + 1] << 8));
    if (withRecord && flag != kValidFlag) return false;
    // The serial is held as one digit value per byte, 0 to 9, not as characters, so a 0xFF or an
    // ASCII '5' (0x35) fails.
    for (size_t i = 0; i < kSerialBytes; ++i)
        if (blocks.keyBlock[kKeySerialOffset + i] > 9) return false;
    return true;
}

std::vector<CarriedRange> carriedRanges(UpgradeFlow flow, bool eraseAll, size_t imageBytes)
{
    std::vector<CarriedRange> ranges;
    switch (flow) {
    case UpgradeFlow::TwoBoardBase:
        // The base flow does not look at the image length: with erase-all the serial alone is
        // carried, otherwise the whole configuration block.
        if (eraseAll) return {{kBaseSerialOffset, kSerialBytes, "device serial"}};
        return {{kBaseConfigBlockOffset, kBaseConfigBlockBytes, "base configuration block"}};
    case UpgradeFlow::TwoBoardModule:
        ranges = {{kKeyBlockOffset, kKeyBlockBytes, "key block"}, {kRecordOffset, kRecordBytes, "record"}};
        break;
    case UpgradeFlow::SingleBoardModule:
        ranges = {{kKeyBlockOffset, kKeyBlockBytes, "key block"}};
        break;
    }
    // With erase-all the blocks are lost however short the image is, so the length filter below
    // must not apply.
    if (eraseAll) return ranges;
    // The write erases every page it reaches: a block's page is rewritten only when the image
    // goes past the page's start (the blocks sit at the starts of their pages).
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [imageBytes](const CarriedRange& r) { return imageBytes <= r.offset; }),
                 ranges.end());
    return ranges;
}

// The result starts as the image's record, so new firmware defaults survive; only the listed
// fields come from the device. `imageRecord` must have kRecordBytes readable bytes.
std::array<uint8_t, kRecordBytes> mergeRecord(const uint8_t* imageRecord, const std::array<uint8_t, kRecordBytes>& device)
{
    std::array<uint8_t, kRecordBytes> out{};
    std::memcpy(out.data(), imageRecord, kRecordBytes);
    struct Field {
        size_t offset, width;
    };
    // Offset and width in bytes within the record. Bytes outside these fields, such as 0x1A to
    // 0x1F, keep the image's value.
    static const Field kFields[] = {{0x14, 2}, {0x16, 2}, {0x18, 2}, {0x20, 4}, {0x2A, 2}, {0x2C, 2},
                                    {0x2E, 2}, {0x32, 2}, {0x34, 4}, {0x38, 4}, {0x3C, 4}, {0x40, 4}};
    for (const Field& f : kFields) std::memcpy(out.data() + f.offset, device.data() + f.offset, f.width);
    // The flag is set whatever either side held, low byte first as moduleBlocksValid() reads it.
    out[kValidFlagOffset] = kValidFlag & 0xFF;
    out[kValidFlagOffset + 1] = kValidFlag >> 8;
    return out;
}

// Changes the image in place and may make it longer. On a later failure, earlier ranges may
// already be written, so the caller must drop the image when this returns false.
bool personaliseImage(UpgradeFlow flow, bool eraseAll, const DeviceBlocks& blocks, std::vector<uint8_t>* image,
                      std::string* error)
{
    const bool module = flow != UpgradeFlow::TwoBoardBase;
    const size_t minimum = firmware::minImageBytes(module ? 'M' : 'P', eraseAll);
    if (image->size() < minimum)
        return fail(error, std::string(module ? "module" : "base") + " image too short: " + std::to_string(image->size()) +
                               " bytes, at least " + std::to_string(minimum) + " needed");
    // The original length is kept because the resize below changes image->size(), and the record
    // step still has to know where the real image ended.
    const size_t imageBytes = image->size();
    for (const CarriedRange& r : carriedRanges(flow, eraseAll, imageBytes)) {
        if ((r.offset == kKeyBlockOffset || r.offset == kRecordOffset) && !blocks.haveModule)
            return fail(error, std::string("the module's ") + r.what + " was not read");
        // The gap is filled with 0xFF, the value of erased flash, so padding looks like unwritten
        // memory.
        if (image->size() < r.offset + r.length) image->resize(r.offset + r.length, 0xFF);
        uint8_t* dst = image->data() + r.offset;
        if (r.offset == kKeyBlockOffset) {
            std::memcpy(dst, blocks.keyBlock.data(), kKeyBlockBytes);
        } else if (r.offset == kRecordOffset) {
            // Bytes of the record the image does not reach stay the unit's.
            for (size_t i = imageBytes > r.offset ? imageBytes - r.offset : 0; i < kRecordBytes; ++i) dst[i] = blocks.record[i];
            const auto rec = mergeRecord(dst, blocks.record);
            std::memcpy(dst, rec.data(), kRecordBytes);
        } else if (r.offset == kBaseSerialOffset) {
            // Each flow needs its own source, so a missing block is an error only when its range
            // is really carried.
            if (!blocks.haveSerial) return fail(error, "the device serial is not known");
            std::memcpy(dst, blocks.serial.data(), kSerialBytes);
        } else if (r.offset == kBaseConfigBlockOffset) {
            if (!blocks.haveBase) return fail(error, "the base configuration block was not read");
            std::memcpy(dst, blocks.baseConfig.data(), kBaseConfigBlockBytes);
        }
    }
    return true;
}

bool writePersonalisedCopy(const std::string& packagePath, const std::vector<uint8_t>& image,
                           const firmware::PackageTrailer& trailer, const firmware::PackageKey& key,
                           const std::string& dir, std::string* outPath, std::string* error)
{
    const std::string path = dir + "/personalised-" + baseName(packagePath);
    if (path == packagePath) return fail(error, "the personalised copy would replace the package");
    // The copy holds the unit's serial and coefficients: created 0600, complete or absent.
    std::vector<uint8_t> sealed;
    // The three trailer words are passed on from the original package, so the copy keeps its
    // settings and only the image differs. `outPath` is set only after the file has been written.
    if (!firmware::sealPackageBytes(image, trailer.word1, trailer.word2, trailer.word3, key, &sealed, error)) return false;
    if (!writePrivateFileAtomic(path, sealed, error)) return false;
    *outPath = path;
    return true;
}

std::string serialText(const std::array<uint8_t, kSerialBytes>& serial)
{
    std::string s;
    // A byte above 9 becomes '?', which keeps the length: 1, 2, 12 gives "12?". Such a text is
    // later refused by writePendingMark().
    for (uint8_t b : serial) s += b <= 9 ? static_cast<char>('0' + b) : '?';
    return s;
}

std::string backupPath(const std::string& dir, const std::string& serial)
{
    std::string safe;
    // Only digits reach the file name, so a serial can bring in no slash or dot: "12/4" becomes
    // "12_4".
    for (char c : serial) safe += (c >= '0' && c <= '9') ? c : '_';
    return dir + "/upgrade-backup-" + safe + ".bin";
}

bool saveBackup(const std::string& path, const DeviceBlocks& blocks, std::string* error)
{
    std::vector<uint8_t> out(kBackupMagic, kBackupMagic + 8);
    // The three flags tell which blocks are real. All blocks are written even when their flag is
    // 0, which gives the file a fixed size.
    out.push_back(blocks.haveModule);
    out.push_back(blocks.haveBase);
    out.push_back(blocks.haveSerial);
    out.insert(out.end(), blocks.keyBlock.begin(), blocks.keyBlock.end());
    out.insert(out.end(), blocks.record.begin(), blocks.record.end());
    out.insert(out.end(), blocks.baseConfig.begin(), blocks.baseConfig.end());
    out.insert(out.end(), blocks.serial.begin(), blocks.serial.end());
    std::string why;
    if (!writePrivateFileAtomic(path, out, &why)) return fail(error, "cannot write the backup " + path + ": " + why);
    return true;
}

bool loadBackup(const std::string& path, DeviceBlocks* blocks, std::string* error)
{
    std::vector<uint8_t> in;
    if (!firmware::readWholeFile(path, &in, error)) return false;
    // Magic, three flags and four blocks, in the order saveBackup() writes them; a change there
    // must be made here too. The exact size match keeps the copies below within the buffer, and
    // `blocks` is not touched until it has passed.
    const size_t want = 8 + 3 + kKeyBlockBytes + kRecordBytes + kBaseConfigBlockBytes + kSerialBytes;
    if (in.size() != want || std::memcmp(in.data(), kBackupMagic, 8) != 0)
        return fail(error, "the backup " + path + " is not a backup of this tool");
    const uint8_t* p = in.data() + 8;
    blocks->haveModule = p[0];
    blocks->haveBase = p[1];
    blocks->haveSerial = p[2];
    p += 3;
    std::memcpy(blocks->keyBlock.data(), p, kKeyBlockBytes);
    p += kKeyBlockBytes;
    std::memcpy(blocks->record.data(), p, kRecordBytes);
    p += kRecordBytes;
    std::memcpy(blocks->baseConfig.data(), p, kBaseConfigBlockBytes);
    p += kBaseConfigBlockBytes;
    std::memcpy(blocks->serial.data(), p, kSerialBytes);
    return true;
}

// ---- pending marks -----------------------------------------------------------------------

namespace {
constexpr const char* kMarkPrefix = "upgrade-pending-";
constexpr const char* kMarkSuffix = ".txt";
constexpr const char* kLegacyMark = "upgrade-pending.txt";

bool sixteenDigits(const std::string& s)
{
    return s.size() == kSerialBytes && s.find_first_not_of("0123456789") == std::string::npos;
}
}  // namespace

// `digits` must point to at least kSerialBytes bytes; they are digit values, not characters.
bool serialDigitsValid(const uint8_t* digits)
{
    for (size_t i = 0; i < kSerialBytes; ++i)
        if (digits[i] > 9) return false;
    return true;
}

std::string pendingMarkPath(const std::string& dir, const std::string& serial)
{
    std::string safe;
    for (char c : serial) safe += (c >= '0' && c <= '9') ? c : '_';
    return dir + "/" + kMarkPrefix + safe + kMarkSuffix;
}

bool writePendingMark(const std::string& dir, const PendingMark& mark, std::string* error)
{
    if (!sixteenDigits(mark.serial)) return fail(error, "a pending mark needs the unit's 16 serial digits");
    std::string port;
    // A line break in the port name would start a new line in the mark and could be read back as
    // another field, so it becomes a blank.
    for (char c : mark.port) port += (c == '\n' || c == '\r') ? ' ' : c;
    return writePrivateFileAtomic(pendingMarkPath(dir, mark.serial), "serial=" + mark.serial + "\nport=" + port + "\n", error);
}

// A folder that cannot be opened gives an empty list, the same as one without marks.
std::vector<PendingMark> listPendingMarks(const std::string& dir)
{
    std::vector<PendingMark> marks;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return marks;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // readdir() gives no fixed order. Sorted, the marks come by serial, and the old single mark
    // comes last because '-' sorts before '.'.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const size_t pre = std::strlen(kMarkPrefix), suf = std::strlen(kMarkSuffix);
        const bool legacy = name == kLegacyMark;
        // The length must match exactly, so a name with extra characters, such as a leftover
        // temporary file, is passed over.
        if (!legacy && (name.size() != pre + kSerialBytes + suf || name.compare(0, pre, kMarkPrefix) != 0 ||
                        name.compare(name.size() - suf, suf, kMarkSuffix) != 0))
            continue;
        std::ifstream in(dir + "/" + name);
        PendingMark m;
        m.path = dir + "/" + name;
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            if (line.compare(0, 7, "serial=") == 0) m.serial = line.substr(7);
            else if (line.compare(0, 5, "port=") == 0) m.port = line.substr(5);
            else if (first && legacy) m.serial = line;  // the old one-line form: the serial only
            first = false;
        }
        // A mark that is empty, cut short or unreadable has no full serial and is left out, but
        // its file stays.
        if (!sixteenDigits(m.serial)) continue;
        // The old mark is exempt because its name carries no serial to compare.
        if (!legacy && pendingMarkPath(dir, m.serial) != m.path) continue;  // a file whose name and content disagree
        marks.push_back(m);
    }
    return marks;
}

bool removePendingMark(const std::string& dir, const std::string& serial, std::string* error)
{
    bool ok = removeFileDurably(pendingMarkPath(dir, serial), error);
    // The old single mark named this unit: it is done too.
    std::ifstream legacy(dir + "/" + kLegacyMark);
    std::string line;
    // The removal stands before `&& ok` so that it is tried even when the first one failed; the
    // result is true only if both succeeded.
    if (std::getline(legacy, line) && line == serial) ok = removeFileDurably(dir + "/" + kLegacyMark, error) && ok;
    return ok;
}

}  // namespace cloudwend
