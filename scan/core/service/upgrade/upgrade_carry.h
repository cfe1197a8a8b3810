#pragma once
// What an upgrade carries from the device into the new firmware image, the check of the
// module's data block before it is trusted, the personalised copy of a package, and the
// per-serial backup of the carried blocks. No Qt and no I/O besides the files named here.
//
// Module flash (image offsets): the key block (36 bytes: three float32 coefficients, two
// words, 16 serial digits) at 0xF000, the record (76 bytes) at 0xF800. Base image: the
// 16 serial digits at 0x7000, the configuration page at 0x7C00 with its 64-byte block at
// page offset 960 (image offset 0x7FC0).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmware_package.h"

namespace cloudwend {

constexpr uint32_t kModuleDataAddress = 0x0800F000;  // the read job's start
constexpr uint32_t kModuleDataBytes = 4096;
constexpr size_t kKeyBlockOffset = 0xF000;
constexpr size_t kKeyBlockBytes = 36;
constexpr size_t kRecordOffset = 0xF800;
constexpr size_t kRecordBytes = 76;
constexpr size_t kRecordInBuffer = 0x800;  // the record inside the 4096 bytes read
constexpr size_t kBaseSerialOffset = 0x7000;
constexpr size_t kBaseConfigBlockOffset = 0x7FC0;
constexpr size_t kBaseConfigBlockBytes = 64;
constexpr size_t kSerialBytes = 16;
constexpr size_t kKeySerialOffset = 20;  // the serial digits inside the key block
constexpr size_t kValidFlagOffset = 0x48;
constexpr uint16_t kValidFlag = 0x55AA;

// Which image is being prepared.
enum class UpgradeFlow { TwoBoardBase, TwoBoardModule, SingleBoardModule };

// The device data an upgrade may carry.
struct DeviceBlocks {
    std::array<uint8_t, kKeyBlockBytes> keyBlock{};
    std::array<uint8_t, kRecordBytes> record{};
    std::array<uint8_t, kBaseConfigBlockBytes> baseConfig{};
    std::array<uint8_t, kSerialBytes> serial{};
    bool haveModule = false;  // keyBlock and record were read
    bool haveBase = false;    // baseConfig was read
    bool haveSerial = false;
};

// Splits the 4096 bytes read from 0x0800F000 into the key block and the record.
bool blocksFromModuleBuffer(const std::vector<uint8_t>& buffer, DeviceBlocks* blocks);

// A module data block that can be trusted: the key block's 16 serial bytes are decimal
// digits 0..9 and, when the flow carries the record (two-board units), the record's
// ValValidFlag is 0x55AA. Erased flash (all 0xFF) fails. Single-board units never get the
// record written back, so their record is not checked.
bool moduleBlocksValid(const DeviceBlocks& blocks, bool withRecord = true);

// One carried range of an image, for logs and tests.
struct CarriedRange {
    size_t offset = 0;
    size_t length = 0;
    const char* what = "";
};

// The ranges a flow writes into an image of `imageBytes` bytes (empty: the image is flashed
// as it stands). Without erase-all a module image carries nothing, unless it reaches into
// the flash page of a block the erase-all flow carries: writing that page erases it, so the
// unit's block is kept there all the same (the image is extended with erased bytes where it
// ends inside the block).
std::vector<CarriedRange> carriedRanges(UpgradeFlow flow, bool eraseAll, size_t imageBytes);

// The record written at 0xF800: the image's own 76 bytes with the device's fields at
// 0x14, 0x16, 0x18 (uint16), 0x20 (float32), 0x2A, 0x2C, 0x2E, 0x32 (uint16), 0x34, 0x38,
// 0x3C, 0x40 (uint32) and ValValidFlag 0x55AA at 0x48.
std::array<uint8_t, kRecordBytes> mergeRecord(const uint8_t* imageRecord, const std::array<uint8_t, kRecordBytes>& device);

// Writes the carried blocks into *image. False with *error when the image is too short
// for the flow (firmware::minImageBytes) or a needed block is missing. Where a module image
// without erase-all ends inside a block it reaches, the unit's bytes fill the rest of it.
bool personaliseImage(UpgradeFlow flow, bool eraseAll, const DeviceBlocks& blocks, std::vector<uint8_t>* image,
                      std::string* error);

// Seals the personalised image with the package's trailer words 1..3 into a new file in
// dir, named after the package; the user's package file is never written. *outPath gets it.
bool writePersonalisedCopy(const std::string& packagePath, const std::vector<uint8_t>& image,
                           const firmware::PackageTrailer& trailer, const firmware::PackageKey& key,
                           const std::string& dir, std::string* outPath, std::string* error);

// ---- per-serial backup -------------------------------------------------------------------

// The serial digits as text ("2024061200000042"); digits outside 0..9 become '?'.
std::string serialText(const std::array<uint8_t, kSerialBytes>& serial);

// dir/upgrade-backup-<serial>.bin. The serial text must be 16 digits (no path characters).
std::string backupPath(const std::string& dir, const std::string& serial);
// Writes the blocks read before the first write: created 0600 through a synced temporary
// file and rename, so a cut leaves the old backup or the new one, never half of one.
bool saveBackup(const std::string& path, const DeviceBlocks& blocks, std::string* error);
bool loadBackup(const std::string& path, DeviceBlocks* blocks, std::string* error);

// ---- pending marks: one a unit ------------------------------------------------------------
// A mark says "this unit's upgrade has begun writing and is not verified yet". It is written
// (synced, renamed into place) with the backup before the first erase and removed when the
// unit is verified. One file a serial, dir/upgrade-pending-<serial>.txt, holding
// "serial=<16 digits>" and "port=<the port it was run on>": a board found in its bootloader
// whose serial cannot be read is matched by its port.

struct PendingMark {
    std::string serial;
    std::string port;  // empty: not known (a mark of an older version)
    std::string path;
};

// The 16 bytes are decimal digits 0..9 (erased flash is not).
bool serialDigitsValid(const uint8_t* digits);
std::string pendingMarkPath(const std::string& dir, const std::string& serial);
bool writePendingMark(const std::string& dir, const PendingMark& mark, std::string* error);
// Every mark in dir, sorted by file name; the old single upgrade-pending.txt counts as a
// mark without a port.
std::vector<PendingMark> listPendingMarks(const std::string& dir);
// Removes the unit's mark (and the old single mark when it named this unit).
bool removePendingMark(const std::string& dir, const std::string& serial, std::string* error = nullptr);

}  // namespace cloudwend
