#pragma once
// Firmware images the virtual lidar recognises. A simulated build carries a version stamp at
// a fixed image offset: the 8 bytes "LMRKSIMV", then the major and the minor version and
// their sum modulo 256 (so a stray match in real data is unlikely). The stamp sits at 0x0400,
// behind the vector table and outside every block the host carries over into an image
// (module: key block 0xF000, record 0xF800; base: serial 0x7000, configuration page 0x7C00).
// A board whose flash holds a stamp reports that version; other flash keeps the --firmware
// value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootloader_config.h"

namespace lidarsim {

constexpr uint32_t kImageStampOffset = 0x0400;
constexpr uint32_t kModuleImageBytes = 0x10000;  // the module's 64 KB flash
constexpr uint32_t kBaseImageBytes = 0x8000;     // the base's 32 KB flash

// A whole-flash image of a simulated build of the given version: a vector table (so the
// board counts as programmed), the stamp, the rest erased (0xFF).
std::vector<uint8_t> makeFirmwareImage(Board board, uint8_t major, uint8_t minor);
// The stamped version (high byte major, low byte minor); none when the image has no stamp.
std::optional<uint16_t> imageFirmwareVersion(const std::vector<uint8_t>& image);
// Writes the image to path; false with *error on failure.
bool writeFirmwareImage(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

}  // namespace lidarsim
