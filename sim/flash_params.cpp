/*
 * Translates between named parameter values and the little-endian bytes in a board's flash. The
 * readers copy a record or block out of FlashModel, check that it is in use and overwrite only
 * entries the caller's list already has. The writers go through rewritePage, which edits a copy of
 * the page and stores it again. A field table drives the module record, while the order of
 * baseBlockKeys drives the base block.
 */
#include "flash_params.h"

#include <cmath>
#include <cstring>

namespace lidarsim {
namespace {

enum class FieldKind { U16, I16, U32, F32 };

struct RecordField {
    const char* key;
    uint32_t offset;
    FieldKind kind;
};

// Offsets count from the start of the record. The two bytes at 0x28 and the two at 0x30 belong to
// no entry, so writeModuleRecord puts them back unchanged.
const RecordField kModuleRecordFields[] = {
    {"AgeingTestingFlag", 0x00, FieldKind::U16},
    {"Flag_SN_Deal", 0x02, FieldKind::U16},
    {"PwrOnUpThresholdAdj", 0x04, FieldKind::U16},
    {"SanDataProcol", 0x06, FieldKind::U16},
    {"Flag_GN_Deal", 0x08, FieldKind::U16},
    {"AgeingTestNumOfTimeStep", 0x0A, FieldKind::U16},
    {"AgeingTestNumForReturnTimeStep", 0x0C, FieldKind::U16},
    {"Period", 0x0E, FieldKind::U16},
    {"ALL_Val", 0x10, FieldKind::U16},
    {"Exp_Add_Val", 0x12, FieldKind::U16},
    {"AngleCorrectForRunPositive", 0x14, FieldKind::I16},
    {"AngleCorrectForRunInversion", 0x16, FieldKind::I16},
    {"Offset_PositionToDisatance", 0x18, FieldKind::U16},
    {"Period2", 0x1A, FieldKind::U16},
    {"Pluse", 0x1C, FieldKind::U16},
    {"Sam_Val", 0x1E, FieldKind::U16},
    {"CentroidCorrect", 0x20, FieldKind::F32},
    {"Exp_Val", 0x24, FieldKind::U16},
    {"Val_MotorActionCtl_Use", 0x26, FieldKind::U16},
    {"UpThFor153600_Val", 0x2A, FieldKind::U16},
    {"UpThFor230400_Val", 0x2C, FieldKind::U16},
    {"UpThFor115200_Val", 0x2E, FieldKind::U16},
    {"DownThresholdFor115200_Val", 0x32, FieldKind::U16},
    {"ValThred", 0x34, FieldKind::U32},
    {"SET_BaudRate", 0x38, FieldKind::U32},
    {"Output2K4K5K", 0x3C, FieldKind::U32},
    {"FlagAngleCorrectForDistance", 0x40, FieldKind::U32},
};

// Takes at most 4 bytes, lowest first: AA 55 gives 0x55AA.
uint32_t getLe(const uint8_t* at, int bytes)
{
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= static_cast<uint32_t>(at[k]) << (8 * k);
    return v;
}

void putLe(uint8_t* at, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Returns the first match, so a later duplicate key is ignored. The pointer goes into the vector
// and is valid only until the vector grows.
long* findValue(ParamValues* values, const std::string& key)
{
    for (auto& kv : *values)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

const long* findValue(const ParamValues& values, const std::string& key)
{
    for (const auto& kv : values)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

// Read the whole page holding [address, address + length), let `edit` change it, erase the
// page and program it back.
template <typename Edit>
bool rewritePage(FlashModel& flash, uint32_t address, Edit edit)
{
    // The address must not lie below the flash base, and the edit must stay within this one page.
    // With base 0x08000000 and 1024-byte pages, 0x08007FC0 falls in page 31, which starts at
    // 0x08007C00, so the edit gets a pointer 960 bytes into the copy.
    const uint32_t page = (address - flash.base()) / flash.pageSize();
    const uint32_t pageStart = flash.base() + page * flash.pageSize();
    std::vector<uint8_t> bytes(flash.pageSize());
    // A failed read returns before anything is erased.
    if (!flash.read(pageStart, bytes.data(), bytes.size())) return false;
    edit(bytes.data() + (address - pageStart));
    // The erase has to come first because programming can only clear bits. If it fails, the
    // program step is skipped.
    return flash.erasePage(page) && flash.program(pageStart, bytes.data(), bytes.size());
}

}  // namespace

const std::array<const char*, kBaseBlockWords>& baseBlockKeys()
{
    static const std::array<const char*, kBaseBlockWords> keys = {"AutoSPD", "LowPWR",   "DefaultSPD", "WorkTHR",
                                                                  "WorkAD",  "IspTHR",   "IspAD",      "MotorPUL",
                                                                  "MotorAD", "MotorDIR", "SampFreq",   "ScanMode"};
    return keys;
}

bool readModuleRecord(const FlashModel& flash, ParamValues* values)
{
    uint8_t rec[kModuleRecordSize];
    if (!flash.read(kModuleRecordAddress, rec, sizeof rec)) return false;
    // Checked before any value is touched, so a false result leaves the caller's list unchanged.
    if (getLe(rec + kModuleRecordFlagOffset, 2) != kModuleRecordFlag) return false;
    for (const RecordField& f : kModuleRecordFields) {
        long* v = findValue(values, f.key);
        if (!v) continue;
        const uint8_t* at = rec + f.offset;
        switch (f.kind) {
        case FieldKind::U16:
            // An erased field keeps the value the caller put in the list, which thus serves as the
            // default.
            if (getLe(at, 2) != 0xFFFF) *v = static_cast<long>(getLe(at, 2));
            break;
        // No erased check here: 0xFFFF is also a plain -1 in a signed field, and is stored as
        // such.
        case FieldKind::I16:
            *v = static_cast<int16_t>(getLe(at, 2));
            break;
        case FieldKind::U32:
            if (getLe(at, 4) != 0xFFFFFFFFu) *v = static_cast<long>(getLe(at, 4));
            break;
        case FieldKind::F32: {
            const uint32_t bits = getLe(at, 4);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Four erased bytes form a NaN, so this test also skips an erased field. Halves round
            // away from zero: 2.5 becomes 3.
            if (std::isfinite(value)) *v = std::lround(value);
            break;
        }
        }
    }
    return true;
}

bool writeModuleRecord(FlashModel& flash, const ParamValues& values)
{
    return rewritePage(flash, kModuleRecordAddress, [&](uint8_t* rec) {
        for (const RecordField& f : kModuleRecordFields) {
            const long* v = findValue(values, f.key);
            if (!v) continue;
            switch (f.kind) {
            case FieldKind::U16:
            // Keeping the low 16 bits preserves negative values: -5 is stored as 0xFFFB, and the
            // reader's int16_t cast turns it back into -5.
            case FieldKind::I16: putLe(rec + f.offset, static_cast<uint32_t>(*v), 2); break;
            case FieldKind::U32: putLe(rec + f.offset, static_cast<uint32_t>(*v), 4); break;
            case FieldKind::F32: {
                const float value = static_cast<float>(*v);
                uint32_t bits;
                std::memcpy(&bits, &value, sizeof bits);
                putLe(rec + f.offset, bits, 4);
                break;
            }
            }
        }
        // Set on each write, so a record that was erased before becomes valid. Fields without a
        // value in the list keep the bytes the page had.
        putLe(rec + kModuleRecordFlagOffset, kModuleRecordFlag, 2);
    });
}

bool readBaseBlock(const FlashModel& flash, ParamValues* values)
{
    uint8_t block[64];
    if (!flash.read(kBaseBlockAddress, block, sizeof block)) return false;
    bool erased = true;
    // Looks only at the 48 bytes of the twelve words; the serial digits behind them do not count.
    // A single byte other than 0xFF is enough for the block to be in use.
    for (int i = 0; i < 4 * kBaseBlockWords; ++i) erased = erased && block[i] == 0xFF;
    if (erased) return false;
    for (int i = 0; i < kBaseBlockWords; ++i)
        if (long* v = findValue(values, baseBlockKeys()[static_cast<size_t>(i)])) *v = static_cast<long>(getLe(block + 4 * i, 4));
    return true;
}

bool writeBaseBlock(FlashModel& flash, const ParamValues& values)
{
    // The edit touches only the first 48 bytes of the block, which is why the serial digits after
    // them survive.
    return rewritePage(flash, kBaseBlockAddress, [&](uint8_t* block) {
        for (int i = 0; i < kBaseBlockWords; ++i)
            if (const long* v = findValue(values, baseBlockKeys()[static_cast<size_t>(i)]))
                putLe(block + 4 * i, static_cast<uint32_t>(*v), 4);
    });
}

std::array<uint8_t, 16> moduleSerialDigits(const FlashModel& flash)
{
    std::array<uint8_t, 16> digits;
    digits.fill(0xFF);
    // The result can be ignored because a failed read copies nothing: the digits then stay 0xFF,
    // just like erased ones.
    flash.read(kModuleKeyBlockAddress + kModuleKeySerialOffset, digits.data(), digits.size());
    return digits;
}

bool vectorTableValid(const FlashModel& flash)
{
    uint8_t table[8];
    if (!flash.read(flash.base(), table, sizeof table)) return false;
    // For a 64 KB flash at 0x08000000, the words 0x20002000 and 0x08000101 pass. Erased words of
    // 0xFFFFFFFF fail, as the stack value lies above the RAM limit.
    const uint32_t stack = getLe(table, 4);
    const uint32_t reset = getLe(table + 4, 4);
    // SRAM of these parts starts at 0x20000000 (at most 8 KB); the stack grows down from
    // its top. The reset handler is Thumb code (odd address) inside this flash.
    const bool stackOk = stack > 0x20000000u && stack <= 0x20002000u && (stack & 3u) == 0;
    const bool resetOk = (reset & 1u) != 0 && reset > flash.base() && reset < flash.base() + flash.size();
    return stackOk && resetOk;
}

}  // namespace lidarsim
