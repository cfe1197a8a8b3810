/*
 * Builds, recognises and saves flash images carrying a version stamp. makeFirmwareImage and
 * imageFirmwareVersion must agree on the stamp's layout, since one writes what the other checks.
 */
#include "firmware_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lidarsim {

namespace {
const char kStamp[8] = {'L', 'M', 'R', 'K', 'S', 'I', 'M', 'V'};
}

std::vector<uint8_t> makeFirmwareImage(Board board, uint8_t major, uint8_t minor)
{
    std::vector<uint8_t> image(board == Board::Module ? kModuleImageBytes : kBaseImageBytes, 0xFF);
    // Initial stack pointer at the top of 8 KB of RAM, reset handler just behind the table.
    const uint8_t vectors[8] = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x08};
    std::memcpy(image.data(), vectors, sizeof vectors);
    std::memcpy(image.data() + kImageStampOffset, kStamp, sizeof kStamp);
    image[kImageStampOffset + 8] = major;
    image[kImageStampOffset + 9] = minor;
    // The cast wraps the sum: 200 and 100 make 300, stored as 44.
    image[kImageStampOffset + 10] = static_cast<uint8_t>(major + minor);
    return image;
}

std::optional<uint16_t> imageFirmwareVersion(const std::vector<uint8_t>& image)
{
    // At least 0x0400 + 11 = 1035 bytes, so reads up to s[10] stay inside the image.
    if (image.size() < kImageStampOffset + 11) return std::nullopt;
    const uint8_t* s = image.data() + kImageStampOffset;
    if (std::memcmp(s, kStamp, sizeof kStamp) != 0) return std::nullopt;
    if (static_cast<uint8_t>(s[8] + s[9]) != s[10]) return std::nullopt;
    // Major 2 and minor 5 give 0x0205.
    return static_cast<uint16_t>(s[8] << 8 | s[9]);
}

bool writeFirmwareImage(const std::string& path, const std::vector<uint8_t>& image, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // Closing flushes buffered data, so a write error may show only here; it also runs after a
    // short write, so the file never stays open.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        if (error) *error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace lidarsim
