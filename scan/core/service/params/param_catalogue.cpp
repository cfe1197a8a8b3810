/*
 * Holds two fixed tables of settings, one for the lidar module and one for its base board, and the
 * conversions between setting text, numbers and the base's flash page. Each table is built on
 * first use and not changed afterwards, so the Param pointers handed out stay valid. Text goes
 * through parseValue, which checks it against the entry's kind and range. encodeBasePage sends
 * each base entry through that check before placing it at its page offset, and decodeBasePage
 * reads the same offsets back. Module dumps take another path: catalogueValues matches their keys
 * against the module table and extracts the numbers.
 */
#include "service/params/param_catalogue.h"

#include <deque>

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "lidar_models.h"


namespace cloudwend {
namespace params {

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
// Base block integers are 32-bit words the base firmware reads unsigned.
constexpr int64_t kWordMax = std::numeric_limits<uint32_t>::max();

// Marks a literal for translation but leaves the source text in the table. parseValue translates
// it at the time of use through kTextContext, which has to name this same context for the
// translation to be found.
#define NOOP(text) QT_TRANSLATE_NOOP("SettingsDialog", text)

// The position in an item list is the stored value, here 0 for off and 1 for on, so reordering a
// list changes what is written. The base list words "on" differently, and parseValue compares with
// the source text of the entry's own list.
const std::vector<const char*> kOffOn = {NOOP("关闭"), NOOP("打开")};
const std::vector<const char*> kOffOnBase = {NOOP("关闭"), NOOP("开启")};

Param integer(const char* key, const char* widget, const char* label, int row, int col, bool displayOnly = false)
{
    return Param{key, widget, label, "", Kind::Integer, {}, displayOnly, false, row, col, -1, 0, kIntMin, kIntMax};
}

// A combo's value is an item index, never the item's text: for SET_BaudRate, 0 stands for "115200"
// and 3 for "230400". A nonzero switchCode also sets the flag after displayOnly, which in the
// module table happens for Flag_SN_Deal and Flag_GN_Deal only.
Param combo(const char* key, const char* widget, const char* label, std::vector<const char*> items, int row, int col,
            uint8_t switchCode = 0)
{
    // Taken before items is moved into the Param below; the size of the moved-from list could no
    // longer be relied on for the maximum.
    const int64_t last = static_cast<int64_t>(items.size()) - 1;
    return Param{key, widget, label, "", Kind::Combo, std::move(items), false, switchCode != 0, row, col, -1,
                 switchCode, 0, last};
}

// Keys must stay spelled exactly as here, odd spellings included: findParam compares them
// literally, and catalogueValues drops a dump item whose key it cannot find.
std::vector<Param> buildModule()
{
    std::vector<Param> c = {
        integer("AngleCorrectForRunPositive", "AngleCorrectForRunPositiveLineEdit", NOOP("顺时针角度修正值 "), 0, 0),
        integer("AngleCorrectForRunInversion", "AngleCorrectForRunInversionLineEdit", NOOP("逆时针角度修正值"), 0, 2),
        integer("Offset_PositionToDisatance", "Offset_PositionToDistance", NOOP("远端偏移量"), 0, 4),
        integer("CentroidCorrect", "CentroidCorrect", NOOP("距离修正值"), 0, 6),
        combo("Output2K4K5K", "Output2K4K5KComboBox", NOOP("采样频率"), {"4K", "5K", "8K", "9K"}, 3, 0),
        combo("AgeingTestingFlag", "AgeingTestingFlagComboBox", NOOP("雷达老化"), kOffOn, 3, 2),
        // The firmware toggles this switch on every 0xC2 and the next one on every 0xC3.
        combo("Flag_SN_Deal", "Flag_SN_Deal_ComboBox", NOOP("抗强光干扰"), kOffOn, 3, 4, 0xC2),
        combo("PwrOnUpThresholdAdj", "PwrOnUpThresholdAdjComboBox", NOOP("上电阈值调整"), kOffOn, 3, 6),
        combo("SanDataProcol", "ScanDataProclComboBox", NOOP("数据协议版本"), {"V0", "V1", "V2"}, 4, 0),
        combo("SET_BaudRate", "Set_BaudRate_ComboBox", NOOP("波特率"), {"115200", "128000", "153600", "230400"}, 4, 2),
        combo("Flag_GN_Deal", "Flag_GN_Deal_ComboBox", NOOP("抗镜面干扰"), kOffOn, 4, 4, 0xC3),
        // A combo box despite its object name.
        combo("FlagAngleCorrectForDistance", "FlagAngleCorrectForDistanceLineEdit", NOOP(" 距离对角度修正标志"), kOffOn,
              4, 6),
        integer("UpThFor153600_Val", "UpThFor153600LineEdit", NOOP("通讯阈值(153600)"), 6, 0),
        integer("UpThFor230400_Val", "UpThFor230400LineEdit", NOOP("通讯阈值(230400)"), 6, 2),
        integer("UpThFor115200_Val", "UpThFor115200LineEdit", NOOP("通讯阈值(115200)"), 6, 4),
        integer("ValThred", "ValThredlineEdit", NOOP("采样触发阈值"), 6, 6),
        integer("DownThresholdFor115200_Val", "DownThresholdFor115200_Val_LineEdit", NOOP("下行通讯阈值"), 7, 0),
        integer("AgeingTestNumOfTimeStep", "AgeingTestNumOfTimeStepLineEdit", NOOP("老化次数"), 7, 2),
        integer("AgeingTestNumForReturnTimeStep", "AgeingTestNumForReturnTimeStepLineEdit", NOOP(" 老化时间"), 7, 4),
        integer("Period", "PeriodLineEdit", "Period", 11, 0, true),
        integer("ALL_Val", "ALL_Val_LineEdit", "ALL_Val", 11, 2, true),
        integer("Exp_Add_Val", "Exp_Add_Val_LineEdit", "Exp_Add_Val", 11, 4, true),
        integer("Period2", "Period2LineEdit", "Period2", 11, 6, true),
        integer("Pluse", "PluseLineEdit", "Pluse", 12, 0, true),
        integer("Sam_Val", "Sam_Val_LineEdit", "Sam_Val", 12, 2, true),
        integer("Exp_Val", "Exp_Val_LineEdit", "Exp_Val", 12, 4, true),
    };
    return c;
}

// Base entries use the key as widget name too. The range is 0 to 4294967295, so a negative number
// is refused before it can wrap around in the page's unsigned word.
Param baseInteger(const char* key, const char* label, int offset, int row, int col)
{
    return Param{key, key, label, "", Kind::Integer, {}, false, true, row, col, offset, 0, 0, kWordMax};
}

Param baseCombo(const char* key, const char* label, std::vector<const char*> items, int offset, int row, int col)
{
    const int64_t last = static_cast<int64_t>(items.size()) - 1;
    return Param{key, key, label, "", Kind::Combo, std::move(items), false, true, row, col, offset, 0, 0, last};
}

std::vector<Param> buildBase()
{
    // Entries stand in display order, not page order. By offset, twelve 4-byte words fill 960 to
    // 1007 and the serial's 16 bytes fill 1008 to 1023, the end of the page, so a new entry must
    // not overlap these. ScanMode lists "on" first: there 0 means on and 1 means off, the reverse
    // of kOffOnBase.
    std::vector<Param> c = {
        baseCombo("AutoSPD", NOOP("自动调速开关"), kOffOnBase, 960, 0, 0),
        baseInteger("IspTHR", NOOP(" 升级下行PWM阈值"), 980, 0, 2),
        Param{"SerialNUM", "SerialNUM", NOOP("序列号"), "", Kind::Serial, {}, false, true, 0, 4, 1008, 0, 0, 0},
        baseCombo("LowPWR", NOOP("低功耗开关"), kOffOnBase, 964, 1, 0),
        baseInteger("WorkTHR", NOOP("工作下行PWM阈值"), 972, 1, 2),
        baseCombo("MotorDIR", NOOP("电机默认旋转方向"), {NOOP("顺时针"), NOOP("逆时针")}, 996, 1, 4),
        baseInteger("WorkAD", NOOP(" 工作AD阈值"), 976, 2, 0),
        baseCombo("SampFreq", NOOP("默认采样频率"), {"4K", "8K", "9K"}, 1000, 2, 2),
        baseInteger("IspAD", NOOP("升级AD阈值"), 984, 2, 4),
        baseCombo("ScanMode", NOOP("心跳功能"), {NOOP("开启"), NOOP("关闭")}, 1004, 3, 0),
        baseInteger("MotorPUL", NOOP("电机启动脉宽"), 988, 3, 2),
        baseInteger("DefaultSPD", NOOP("默认PWM转速"), 968, 3, 4),
        baseInteger("MotorAD", NOOP("电机启动AD值"), 992, 4, 0),
    };
    return c;
}

#undef NOOP

// Runs once for each table, from its static initialiser. Both tables append to the same list of
// names, which is never emptied.
std::vector<Param> withLabelObjects(std::vector<Param> c)
{
    // Label object names: "<key>Label", kept alive in a static list whose elements never
    // move (a deque keeps references on push_back), so the pointers stay valid.
    static std::deque<std::string> names;
    for (Param& p : c) {
        names.push_back(std::string(p.key) + "Label");
        p.labelObject = names.back().c_str();
    }
    return c;
}

// A dump value as a number: the decimal integer before the first "(" (a note may follow),
// else the whole value.
bool dumpNumber(const std::string& value, long* out)
{
    // Without a "(" find returns npos and substr keeps the whole value. "1(on)" becomes "1"; an
    // empty value fails the pattern below.
    const QString t = QString::fromStdString(value.substr(0, value.find('('))).trimmed();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,10}$"));
    if (!decimal.match(t).hasMatch()) return false;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok, 10);
    // long has 32 bits on some platforms, Windows among them. There 4294967295 passes the
    // ten-digit pattern but is refused here instead of being cut.
    if (!ok || v < std::numeric_limits<long>::min() || v > std::numeric_limits<long>::max()) return false;
    *out = static_cast<long>(v);
    return true;
}

// Words are little-endian: the bytes 01 02 00 00 give 513. Each byte is widened before its shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int. There is no bounds
// check; the caller has checked the page size.
uint32_t readWord(const std::vector<uint8_t>& page, size_t offset)
{
    return static_cast<uint32_t>(page[offset]) | static_cast<uint32_t>(page[offset + 1]) << 8 |
           static_cast<uint32_t>(page[offset + 2]) << 16 | static_cast<uint32_t>(page[offset + 3]) << 24;
}

void writeWord(std::vector<uint8_t>* page, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) (*page)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

const std::vector<Param>& moduleCatalogue()
{
    static const std::vector<Param> c = withLabelObjects(buildModule());
    return c;
}

const std::vector<Param>& baseCatalogue()
{
    static const std::vector<Param> c = withLabelObjects(buildBase());
    return c;
}

const std::vector<Param>& catalogue(Board board)
{
    return board == Board::Module ? moduleCatalogue() : baseCatalogue();
}

const char* boardName(Board board)
{
    return board == Board::Module ? "module" : "base";
}

// AngleAdj is a second name for one module setting. A dump that carries both names yields two
// entries with the same key in catalogueValues.
QString canonicalKey(Board board, const QString& key)
{
    if (board == Board::Module && key == QLatin1String("AngleAdj")) return QStringLiteral("AngleCorrectForRunPositive");
    return key;
}

// Null for an unknown key, so callers must test the result. The comparison is case-sensitive.
const Param* findParam(Board board, const QString& key)
{
    const QString k = canonicalKey(board, key);
    for (const Param& p : catalogue(board))
        if (k == QLatin1String(p.key)) return &p;
    return nullptr;
}

// With combos false the list takes every other kind, so for the base it includes the serial
// number. Sorting is by character code, which puts capitals first: "ALL_Val" comes before
// "AgeingTestNumOfTimeStep".
QStringList keysInOrder(Board board, bool combos)
{
    QStringList keys;
    for (const Param& p : catalogue(board))
        if ((p.kind == Kind::Combo) == combos) keys << QString::fromLatin1(p.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// On failure *value keeps its old content and *error gets the reason; on success *error is left
// alone.
bool parseValue(const Param& param, const QString& text, int64_t* value, QString* error)
{
    const QString t = text.trimmed();
    const QString key = QString::fromLatin1(param.key);
    if (param.kind == Kind::Serial) {
        // A serial has no numeric value here: *value is just 0, and encodeBasePage takes the
        // digits from the text itself.
        if (!validSerialNumber(t)) {
            *error = QStringLiteral("%1: '%2' is not 16 digits with a first digit 1-9").arg(key, text);
            return false;
        }
        *value = 0;
        return true;
    }
    if (param.kind == Kind::Combo) {
        // Item texts are tried before numbers, since some look like numbers. For SET_BaudRate
        // "115200" matches item 0, while as a number it would fall outside 0..3; "1" matches no
        // text and is then read as index 1.
        for (size_t i = 0; i < param.items.size(); ++i) {
            const QString source = QString::fromUtf8(param.items[i]);
            const QString shown = QCoreApplication::translate(kTextContext, param.items[i]);
            if (t == source || t.compare(shown, Qt::CaseInsensitive) == 0) {
                *value = static_cast<int64_t>(i);
                return true;
            }
        }
    }
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,19}$"));
    bool ok = decimal.match(t).hasMatch();
    // Nineteen digits can still overflow 64 bits: 9999999999999999999 passes the pattern,
    // toLongLong clears ok, and the text is reported as no valid number.
    const qlonglong v = ok ? t.toLongLong(&ok, 10) : 0;
    if (!ok) {
        if (param.kind == Kind::Combo) {
            QStringList items;
            for (size_t i = 0; i < param.items.size(); ++i)
                items << QStringLiteral("%1=%2").arg(i).arg(QCoreApplication::translate(kTextContext, param.items[i]));
            *error = QStringLiteral("%1: '%2' is not one of the items (%3)").arg(key, text, items.join(QStringLiteral(", ")));
        } else {
            *error = QStringLiteral("%1: '%2' is not a decimal integer").arg(key, text);
        }
        return false;
    }
    if (v < param.minimum || v > param.maximum) {
        *error = QStringLiteral("%1: %2 is out of range %3..%4").arg(key).arg(v).arg(param.minimum).arg(param.maximum);
        return false;
    }
    *value = v;
    return true;
}

QString valueText(const Param& param, int64_t value)
{
    (void)param;
    return QString::number(value);
}

// Keeps the dump's order and drops unknown keys. A value that is not a number keeps its text, with
// numeric false and number 0.
std::vector<DumpValue> catalogueValues(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::vector<DumpValue> out;
    for (const auto& item : items) {
        const Param* p = findParam(Board::Module, QString::fromStdString(item.first));
        if (!p) continue;
        DumpValue v;
        v.key = QString::fromLatin1(p->key);
        v.text = QString::fromStdString(item.second);
        long n = 0;
        v.numeric = dumpNumber(item.second, &n);
        v.number = n;
        out.push_back(v);
    }
    return out;
}

bool moduleBehindBase(const QString& modelName)
{
    return lumirak::models::consoleThroughBase(modelName.toStdString());
}

bool hasBasePage(const QString& modelName)
{
    return moduleBehindBase(modelName);
}

// The first digit may not be 0, so sixteen zero bytes in a page do not pass as a serial number.
bool validSerialNumber(const QString& text)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{15}")));
    return re.match(text).hasMatch();
}

// Gives an empty map for a page of the wrong size, and otherwise converts without checking ranges.
// An erased page, all 0xFF, reads as 4294967295 for each word and as "255" sixteen times for the
// serial, so callers must validate what they use.
QMap<QString, QString> decodeBasePage(const std::vector<uint8_t>& page)
{
    QMap<QString, QString> values;
    if (page.size() != kBasePageBytes) return values;
    for (const Param& p : baseCatalogue()) {
        const QString key = QString::fromLatin1(p.key);
        if (p.kind == Kind::Serial) {
            QString digits;
            for (int i = 0; i < kSerialDigits; ++i) digits += QString::number(page[p.pageOffset + i]);
            values[key] = digits;
        } else {
            values[key] = QString::number(readWord(page, p.pageOffset));
        }
    }
    return values;
}

// Needs a value for each base entry and ignores other keys. The caller's page is the starting
// point, so bytes that belong to no entry, such as 0 to 959, are carried over.
bool encodeBasePage(const QMap<QString, QString>& values, std::vector<uint8_t>* page, QString* error)
{
    if (page->size() != kBasePageBytes) {
        *error = QStringLiteral("the configuration page holds %1 bytes, not %2").arg(page->size()).arg(kBasePageBytes);
        return false;
    }
    // Changes go to a copy that replaces *page only at the end, so a bad value halfway through
    // leaves the caller's page as it was.
    std::vector<uint8_t> out = *page;
    for (const Param& p : baseCatalogue()) {
        const QString key = QString::fromLatin1(p.key);
        if (!values.contains(key)) {
            *error = QStringLiteral("%1: no value").arg(key);
            return false;
        }
        int64_t v = 0;
        if (!parseValue(p, values.value(key), &v, error)) return false;
        if (p.kind == Kind::Serial) {
            // Trimmed again because parseValue validated the trimmed text; a leading space would
            // otherwise shift the digits. Each is stored as its value, not its character: '7'
            // becomes the byte 7.
            const QString digits = values.value(key).trimmed();
            for (int i = 0; i < kSerialDigits; ++i)
                out[p.pageOffset + i] = static_cast<uint8_t>(digits.at(i).unicode() - '0');
        } else {
            writeWord(&out, p.pageOffset, static_cast<uint32_t>(v));
        }
    }
    *page = std::move(out);
    return true;
}

}  // namespace params
}  // namespace cloudwend
