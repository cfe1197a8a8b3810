#pragma once
// The parameter catalogues of the settings dialog: every module parameter (from the module's
// console dump) and every base parameter (from the base board's configuration page) with its
// widget, label, kind, combo items, grid cell and whether the write flows write it. Plain
// data and pure functions, shared by the dialog, cloudwend-cli params and the tests.
//
// Base configuration page: one 1024-byte flash page of the base board at 0x08007C00. Only
// its last 64 bytes (offset 960 on) are the configuration block; integers are 32-bit
// little-endian, combo fields hold the item index, SerialNUM is 16 bytes of one decimal
// digit each, most significant first:
//   960 AutoSPD  964 LowPWR  968 DefaultSPD  972 WorkTHR  976 WorkAD  980 IspTHR  984 IspAD
//   988 MotorPUL  992 MotorAD  996 MotorDIR  1000 SampFreq  1004 ScanMode  1008..1023 SerialNUM
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace cloudwend {
namespace params {

enum class Board { Module, Base };
enum class Kind {
    Integer,  // a line edit with a decimal number
    Combo,    // a combo box; the value is the item index
    Serial,   // the base's 16-digit serial number
};

// Translation context of the labels and combo items (the dialog's).
constexpr const char* kTextContext = "SettingsDialog";

struct Param {
    const char* key;
    const char* widget;          // object name of the edit or combo box
    const char* label;           // source text of the label (kTextContext)
    const char* labelObject;     // object name of the label
    Kind kind;
    std::vector<const char*> items;  // combo items (source texts), in index order
    bool displayOnly;            // the edit is disabled
    bool writable;               // a write flow writes it
    int row, column;             // grid cell of the label; the widget sits in column + 1
    int pageOffset;              // base: offset in the configuration page; -1 for the module
    uint8_t switchCode;          // module switches: the console code that toggles it, else 0
    int64_t minimum, maximum;    // integers; combos: 0 .. items - 1
};

const std::vector<Param>& moduleCatalogue();
const std::vector<Param>& baseCatalogue();
const std::vector<Param>& catalogue(Board board);
const char* boardName(Board board);  // "module", "base"

// The module dump also names the clockwise correction "AngleAdj".
QString canonicalKey(Board board, const QString& key);
// The entry for a key (module aliases accepted); null when unknown.
const Param* findParam(Board board, const QString& key);
// Keys in key order (the order the dialog's maps keep), edits or combos only.
QStringList keysInOrder(Board board, bool combos);

// A value given as text for a parameter: a decimal integer within the range, or for a combo
// its index or one of its item texts (source or English). False with the reason otherwise.
bool parseValue(const Param& param, const QString& text, int64_t* value, QString* error);
// The text a value is shown as (combos: the index).
QString valueText(const Param& param, int64_t value);

// Model-name rules of the parameter tabs. The module sits behind a base board (console
// through the base's pass-through) unless the name contains "Z7", "N" or "-NN"; exactly
// those two-board models have a base configuration page.
bool moduleBehindBase(const QString& modelName);
bool hasBasePage(const QString& modelName);

// ---- module dump ----------------------------------------------------------------------

// The dump's items that belong to the catalogue, by catalogue key (the second "Period" is
// "Period2", "AngleAdj" is the clockwise correction). Values are the dump's value texts; a
// combo's value is the number before any "(".
struct DumpValue {
    QString key;
    QString text;       // as shown in a line edit
    int64_t number = 0; // the integer (combo index)
    bool numeric = false;
};
std::vector<DumpValue> catalogueValues(const std::vector<std::pair<std::string, std::string>>& items);

// ---- base configuration page ------------------------------------------------------------

constexpr uint32_t kBasePageAddress = 0x08007C00;
constexpr size_t kBasePageBytes = 1024;
constexpr size_t kBaseBlockOffset = 960;
constexpr int kSerialDigits = 16;

// Exactly 16 decimal digits, the first 1-9 ("^[1-9][0-9]{15}" over the whole text).
bool validSerialNumber(const QString& text);

// The block's values as the base tab shows them: integers as decimal text, combos as their
// index, SerialNUM as the 16 byte values concatenated. The page must hold 1024 bytes.
QMap<QString, QString> decodeBasePage(const std::vector<uint8_t>& page);
// Writes the block from values (every base key must be present and valid); bytes 0..959
// stay as they are. False with the reason (the key named) when a value is missing or bad.
bool encodeBasePage(const QMap<QString, QString>& values, std::vector<uint8_t>* page, QString* error);

}  // namespace params
}  // namespace cloudwend
