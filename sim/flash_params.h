#pragma once
// Where the boards' firmware keeps its parameters in flash, and how it reads them back.
//
// Module (64 KB, 1 KB pages): the key block at 0x0800F000 (three float32 correction
// coefficients, two words, then the 16 serial digits at +20) and the 76-byte parameter
// record at 0x0800F800, valid when its ValValidFlag (uint16 at 0x48) is 0x55AA. The record's
// fields, little-endian:
//   0x00 AgeingTestingFlag  0x02 Flag_SN_Deal  0x04 PwrOnUpThresholdAdj  0x06 SanDataProcol
//   0x08 Flag_GN_Deal  0x0A AgeingTestNumOfTimeStep  0x0C AgeingTestNumForReturnTimeStep
//   0x0E Period  0x10 ALL_Val  0x12 Exp_Add_Val                               (uint16)
//   0x14 AngleCorrectForRunPositive  0x16 AngleCorrectForRunInversion         (int16)
//   0x18 Offset_PositionToDisatance  0x1A Period2  0x1C Pluse  0x1E Sam_Val   (uint16)
//   0x20 CentroidCorrect                                                      (float32)
//   0x24 Exp_Val  0x26 Val_MotorActionCtl_Use  0x2A UpThFor153600_Val
//   0x2C UpThFor230400_Val  0x2E UpThFor115200_Val  0x32 DownThresholdFor115200_Val (uint16)
//   0x34 ValThred  0x38 SET_BaudRate  0x3C Output2K4K5K  0x40 FlagAngleCorrectForDistance (uint32)
// The unit's own values sit in the fields an upgrade carries into a new image (0x14-0x18,
// 0x20, 0x2A-0x32, 0x34-0x40); the others come with the image. An unsigned field still
// erased (all ones) holds the firmware's default, as does every field of an invalid record.
//
// Base (32 KB): the 16 serial digits at 0x08007000 and the configuration page at 0x08007C00,
// whose last 64 bytes (0x08007FC0) are the block: twelve uint32 words AutoSPD, LowPWR,
// DefaultSPD, WorkTHR, WorkAD, IspTHR, IspAD, MotorPUL, MotorAD, MotorDIR, SampFreq,
// ScanMode, then SerialNUM as 16 digit bytes. An erased block is no configuration.
//
// Storing rewrites the page as the firmware does: read it, erase it, program it back with
// the new values, so the rest of the page survives.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flash_model.h"

namespace lidarsim {

using ParamValues = std::vector<std::pair<std::string, long>>;

constexpr uint32_t kModuleKeyBlockAddress = 0x0800F000;
constexpr uint32_t kModuleKeySerialOffset = 20;
constexpr uint32_t kModuleRecordAddress = 0x0800F800;
constexpr uint32_t kModuleRecordSize = 76;
constexpr uint32_t kModuleRecordFlagOffset = 0x48;
constexpr uint16_t kModuleRecordFlag = 0x55AA;
constexpr uint32_t kBaseSerialAddress = 0x08007000;
constexpr uint32_t kBasePageStart = 0x08007C00;
constexpr uint32_t kBaseBlockAddress = kBasePageStart + 960;
constexpr uint32_t kBaseBlockSerialOffset = 48;
constexpr int kBaseBlockWords = 12;

// The base block's words in order.
const std::array<const char*, kBaseBlockWords>& baseBlockKeys();

// Overwrites the values of `values` whose keys the record or block holds; false (nothing
// changed) when the record is not valid / the block is erased.
bool readModuleRecord(const FlashModel& flash, ParamValues* values);
bool readBaseBlock(const FlashModel& flash, ParamValues* values);
// Stores the values (keys the layout does not hold are skipped); the record gets its flag,
// the block keeps its serial digits.
bool writeModuleRecord(FlashModel& flash, const ParamValues& values);
bool writeBaseBlock(FlashModel& flash, const ParamValues& values);
// The serial digits as the flash holds them: the module's key block, or the base block's.
std::array<uint8_t, 16> moduleSerialDigits(const FlashModel& flash);

// The board's vector table points into its RAM (initial stack pointer) and into its flash
// (a Thumb reset handler): GO can start the program. Erased or stray words cannot.
bool vectorTableValid(const FlashModel& flash);

}  // namespace lidarsim
