// The module and base catalogues, value checks and the base configuration page.
#include <QtTest>
#include <set>

#include "service/params/param_catalogue.h"

using namespace cloudwend::params;

// Pins the two parameter catalogues and the code built on them by comparing each entry and result
// with a literal expected value. Slots ending in _data fill a table, and Qt Test runs the slot of
// the same base name once per row. The table slots look an entry up by board and key and compare
// its fields. The later slots feed text through the value parser, the serial check and the base
// page encoder and decoder, which meet in the round trip. The slots share no state, so each can
// run alone.
class ParamCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void moduleTable_data();
    void moduleTable();
    void baseTable_data();
    void baseTable();
    void gridCellsAreDistinct();
    void dumpValuesTakeAliasesAndNotes();
    void valueChecks_data();
    void valueChecks();
    void serialNumbers_data();
    void serialNumbers();
    void basePageRoundTrip();
    void basePageRefusesBadValues();
    void keysInKeyOrder();
};

// One row per module entry, 26 in all. Together with the size check in moduleTable, a new entry in
// the catalogue fails here until it gets a row of its own.
void ParamCatalogueTest::moduleTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("displayOnly");
    QTest::addColumn<int>("switchCode");
    QTest::addColumn<int>("row");
    const QStringList none;
    const QStringList offOn = {"关闭", "打开"};
    // Labels are compared character by character, so the blank at the end of this one is part of
    // the expected text. Two rows further down start with a blank in the same way.
    QTest::newRow("cw") << "AngleCorrectForRunPositive" << "AngleCorrectForRunPositiveLineEdit" << "顺时针角度修正值 " << none << false << 0 << 0;
    QTest::newRow("ccw") << "AngleCorrectForRunInversion" << "AngleCorrectForRunInversionLineEdit" << "逆时针角度修正值" << none << false << 0 << 0;
    // Key and widget are separate strings and need not share a spelling: here they differ by one
    // letter. Changing either to match the other breaks the lookup or the widget comparison.
    QTest::newRow("far") << "Offset_PositionToDisatance" << "Offset_PositionToDistance" << "远端偏移量" << none << false << 0 << 0;
    QTest::newRow("centroid") << "CentroidCorrect" << "CentroidCorrect" << "距离修正值" << none << false << 0 << 0;
    // The position in the item list is the value of a combo, so the order matters: index 2 is "8K"
    // here, while index 2 of the base board's SampFreq is "9K".
    QTest::newRow("rate") << "Output2K4K5K" << "Output2K4K5KComboBox" << "采样频率" << QStringList{"4K", "5K", "8K", "9K"} << false << 0 << 3;
    QTest::newRow("ageing") << "AgeingTestingFlag" << "AgeingTestingFlagComboBox" << "雷达老化" << offOn << false << 0 << 3;
    // The non-zero code makes this a writable entry. Only this row and the "gn" row carry one, and
    // moduleTable derives the expected writable flag from it.
    QTest::newRow("sn") << "Flag_SN_Deal" << "Flag_SN_Deal_ComboBox" << "抗强光干扰" << offOn << false << 0xC2 << 3;
    QTest::newRow("pwron") << "PwrOnUpThresholdAdj" << "PwrOnUpThresholdAdjComboBox" << "上电阈值调整" << offOn << false << 0 << 3;
    QTest::newRow("proto") << "SanDataProcol" << "ScanDataProclComboBox" << "数据协议版本" << QStringList{"V0", "V1", "V2"} << false << 0 << 4;
    QTest::newRow("baud") << "SET_BaudRate" << "Set_BaudRate_ComboBox" << "波特率" << QStringList{"115200", "128000", "153600", "230400"} << false << 0 << 4;
    QTest::newRow("gn") << "Flag_GN_Deal" << "Flag_GN_Deal_ComboBox" << "抗镜面干扰" << offOn << false << 0xC3 << 4;
    QTest::newRow("dist-angle") << "FlagAngleCorrectForDistance" << "FlagAngleCorrectForDistanceLineEdit" << " 距离对角度修正标志" << offOn << false << 0 << 4;
    QTest::newRow("153600") << "UpThFor153600_Val" << "UpThFor153600LineEdit" << "通讯阈值(153600)" << none << false << 0 << 6;
    QTest::newRow("230400") << "UpThFor230400_Val" << "UpThFor230400LineEdit" << "通讯阈值(230400)" << none << false << 0 << 6;
    QTest::newRow("115200") << "UpThFor115200_Val" << "UpThFor115200LineEdit" << "通讯阈值(115200)" << none << false << 0 << 6;
    QTest::newRow("valthred") << "ValThred" << "ValThredlineEdit" << "采样触发阈值" << none << false << 0 << 6;
    QTest::newRow("down") << "DownThresholdFor115200_Val" << "DownThresholdFor115200_Val_LineEdit" << "下行通讯阈值" << none << false << 0 << 7;
    QTest::newRow("times") << "AgeingTestNumOfTimeStep" << "AgeingTestNumOfTimeStepLineEdit" << "老化次数" << none << false << 0 << 7;
    QTest::newRow("time") << "AgeingTestNumForReturnTimeStep" << "AgeingTestNumForReturnTimeStepLineEdit" << " 老化时间" << none << false << 0 << 7;
    // The seven rows from here on are display-only. They have no items, so their expected kind is
    // still Integer.
    QTest::newRow("period") << "Period" << "PeriodLineEdit" << "Period" << none << true << 0 << 11;
    QTest::newRow("all") << "ALL_Val" << "ALL_Val_LineEdit" << "ALL_Val" << none << true << 0 << 11;
    QTest::newRow("expadd") << "Exp_Add_Val" << "Exp_Add_Val_LineEdit" << "Exp_Add_Val" << none << true << 0 << 11;
    QTest::newRow("period2") << "Period2" << "Period2LineEdit" << "Period2" << none << true << 0 << 11;
    QTest::newRow("pluse") << "Pluse" << "PluseLineEdit" << "Pluse" << none << true << 0 << 12;
    QTest::newRow("sam") << "Sam_Val" << "Sam_Val_LineEdit" << "Sam_Val" << none << true << 0 << 12;
    QTest::newRow("exp") << "Exp_Val" << "Exp_Val_LineEdit" << "Exp_Val" << none << true << 0 << 12;
}

// Turns the UTF-8 item pointers into a list that can be compared with a row. An entry without
// items gives an empty list.
QStringList itemsOf(const Param& p)
{
    QStringList out;
    for (const char* i : p.items) out << QString::fromUtf8(i);
    return out;
}

void ParamCatalogueTest::moduleTable()
{
    QFETCH(QString, key);
    QFETCH(QString, widget);
    QFETCH(QString, label);
    QFETCH(QStringList, items);
    QFETCH(bool, displayOnly);
    QFETCH(int, switchCode);
    QFETCH(int, row);
    // The size is checked on each row, so a removed or added entry fails even when the row's own
    // key is still found.
    QCOMPARE(int(moduleCatalogue().size()), 26);
    const Param* p = findParam(Board::Module, key);
    // QVERIFY leaves the slot on failure, so the dereferences below are not reached with a null
    // entry.
    QVERIFY(p);
    QCOMPARE(QString::fromLatin1(p->widget), widget);
    QCOMPARE(QString::fromUtf8(p->label), label);
    QCOMPARE(itemsOf(*p), items);
    // The kind is derived rather than listed: an entry with items must be a combo, one without
    // must be an integer.
    QCOMPARE(p->kind, items.isEmpty() ? Kind::Integer : Kind::Combo);
    QCOMPARE(p->displayOnly, displayOnly);
    QCOMPARE(int(p->switchCode), switchCode);
    // Only the two switches are written to the module.
    QCOMPARE(p->writable, switchCode != 0);
    QCOMPARE(p->row, row);
    // Module entries have no place in the base page, which is marked by -1 because 0 would be a
    // real offset.
    QCOMPARE(p->pageOffset, -1);
}

// The offsets follow from the layout of the page: twelve words of 4 bytes from 960 end at 960 + 12
// * 4 = 1008, where the serial starts. Moving one entry would make it overlap its neighbours.
void ParamCatalogueTest::baseTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("offset");
    const QStringList none;
    QTest::newRow("AutoSPD") << "AutoSPD" << "自动调速开关" << QStringList{"关闭", "开启"} << 960;
    QTest::newRow("LowPWR") << "LowPWR" << "低功耗开关" << QStringList{"关闭", "开启"} << 964;
    QTest::newRow("DefaultSPD") << "DefaultSPD" << "默认PWM转速" << none << 968;
    QTest::newRow("WorkTHR") << "WorkTHR" << "工作下行PWM阈值" << none << 972;
    QTest::newRow("WorkAD") << "WorkAD" << " 工作AD阈值" << none << 976;
    QTest::newRow("IspTHR") << "IspTHR" << " 升级下行PWM阈值" << none << 980;
    QTest::newRow("IspAD") << "IspAD" << "升级AD阈值" << none << 984;
    QTest::newRow("MotorPUL") << "MotorPUL" << "电机启动脉宽" << none << 988;
    QTest::newRow("MotorAD") << "MotorAD" << "电机启动AD值" << none << 992;
    QTest::newRow("MotorDIR") << "MotorDIR" << "电机默认旋转方向" << QStringList{"顺时针", "逆时针"} << 996;
    QTest::newRow("SampFreq") << "SampFreq" << "默认采样频率" << QStringList{"4K", "8K", "9K"} << 1000;
    // The items run the other way round than in AutoSPD and LowPWR: index 0 is "开启" here and "关闭"
    // there. Sorting them alike would reverse the meaning of the stored number.
    QTest::newRow("ScanMode") << "ScanMode" << "心跳功能" << QStringList{"开启", "关闭"} << 1004;
    // The serial takes the 16 bytes from 1008 to the end of the page, one per digit, instead of a
    // 4-byte word.
    QTest::newRow("SerialNUM") << "SerialNUM" << "序列号" << none << 1008;
}

void ParamCatalogueTest::baseTable()
{
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(QStringList, items);
    QFETCH(int, offset);
    QCOMPARE(int(baseCatalogue().size()), 13);
    const Param* p = findParam(Board::Base, key);
    QVERIFY(p);
    // For the base board the widget name is the key itself, so the table needs no widget column.
    QCOMPARE(QString::fromLatin1(p->widget), key);
    QCOMPARE(QString::fromUtf8(p->label), label);
    QCOMPARE(itemsOf(*p), items);
    QCOMPARE(p->pageOffset, offset);
    QVERIFY(p->writable);
    QVERIFY(!p->displayOnly);
    // The serial is singled out by its key because it has no items either and would otherwise be
    // expected as an Integer.
    QCOMPARE(p->kind, key == "SerialNUM" ? Kind::Serial : items.isEmpty() ? Kind::Integer : Kind::Combo);
}

// Two entries in one grid cell would cover each other, and two widgets of one name could not be
// told apart. insert() returns false in .second for a duplicate, and the message then names the
// entry that came second.
void ParamCatalogueTest::gridCellsAreDistinct()
{
    for (Board b : {Board::Module, Board::Base}) {
        // Both sets start empty for each board, so the two boards may use the same cells and
        // names.
        std::set<std::pair<int, int>> cells;
        std::set<std::string> widgets;
        for (const Param& p : catalogue(b)) {
            QVERIFY2(cells.insert({p.row, p.column}).second, p.key);
            // The set holds std::string, so names are compared by their characters; a set of the
            // raw pointers would compare addresses.
            QVERIFY2(widgets.insert(p.widget).second, p.key);
        }
    }
}

void ParamCatalogueTest::dumpValuesTakeAliasesAndNotes()
{
    // As the console parser hands them over: "Period" twice arrives as Period, Period2.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"AngleAdj", "-12"}, {"Period", "3"}, {"Period2", "5"}, {"SET_BaudRate", "2(153600)"},
        {"Val_MotorActionCtl_Use", "1"}, {"Flag_SN_Deal", "x"}};
    // The result keeps the order of the input and drops unknown keys: six pairs go in, five values
    // come out, and the indexes below rely on that.
    const auto values = catalogueValues(items);
    QCOMPARE(int(values.size()), 5);  // the motor key is not in the catalogue
    // "AngleAdj" is an alias, reported under the catalogue's own key.
    QCOMPARE(values[0].key, QString("AngleCorrectForRunPositive"));
    QCOMPARE(values[0].number, int64_t(-12));
    QCOMPARE(values[1].key, QString("Period"));
    QCOMPARE(values[2].key, QString("Period2"));
    QCOMPARE(values[2].text, QString("5"));
    // The number is the part before the bracket, while the text stays whole: "2(153600)" gives 2
    // and "2(153600)".
    QCOMPARE(values[3].number, int64_t(2));
    QVERIFY(values[3].numeric);
    QCOMPARE(values[3].text, QString("2(153600)"));
    // A value that is no number is kept and marked, not dropped: "x" still takes its place in the
    // list.
    QVERIFY(!values[4].numeric);
}

// Board 0 is the module and 1 the base. The value column counts only where ok is true; rows that
// must be refused carry a 0 that is not compared.
void ParamCatalogueTest::valueChecks_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qlonglong>("value");
    QTest::newRow("combo index") << 0 << "Flag_SN_Deal" << "1" << true << 1LL;
    QTest::newRow("combo item text") << 0 << "Flag_SN_Deal" << "打开" << true << 1LL;
    // The text matches an item and must give its index: 115200 is 0, 128000 is 1, 153600 is 2.
    // Read as an index, 153600 would be out of range.
    QTest::newRow("combo english item") << 0 << "SET_BaudRate" << "153600" << true << 2LL;
    // Two items allow the indexes 0 and 1, so 2 is the first one refused.
    QTest::newRow("combo index out of range") << 0 << "Flag_GN_Deal" << "2" << false << 0LL;
    QTest::newRow("combo not an item") << 0 << "Flag_GN_Deal" << "maybe" << false << 0LL;
    // Blanks around a number are ignored.
    QTest::newRow("base integer") << 1 << "WorkAD" << " 2100 " << true << 2100LL;
    // The largest value a 4-byte word can hold, 2^32 - 1. The next row is one more and must be
    // refused rather than wrap to 0.
    QTest::newRow("base integer top") << 1 << "WorkAD" << "4294967295" << true << 4294967295LL;
    QTest::newRow("base integer past top") << 1 << "WorkAD" << "4294967296" << false << 0LL;
    QTest::newRow("base negative") << 1 << "MotorPUL" << "-1" << false << 0LL;
    QTest::newRow("hex is not decimal") << 1 << "MotorPUL" << "0x10" << false << 0LL;
    QTest::newRow("empty") << 1 << "MotorPUL" << "" << false << 0LL;
    QTest::newRow("base combo") << 1 << "SampFreq" << "9K" << true << 2LL;
    QTest::newRow("base combo past") << 1 << "SampFreq" << "3" << false << 0LL;
    // A serial is checked but yields no number: the expected value is 0, although these digits
    // would fit in 64 bits.
    QTest::newRow("serial") << 1 << "SerialNUM" << "1234567890123456" << true << 0LL;
    QTest::newRow("serial leading zero") << 1 << "SerialNUM" << "0234567890123456" << false << 0LL;
    QTest::newRow("serial short") << 1 << "SerialNUM" << "123456789012345" << false << 0LL;
}

void ParamCatalogueTest::valueChecks()
{
    QFETCH(int, board);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qlonglong, value);
    const Param* p = findParam(board ? Board::Base : Board::Module, key);
    QVERIFY(p);
    // No row expects -99, so a parser that reports success without writing the value is caught.
    int64_t v = -99;
    QString error;
    QCOMPARE(parseValue(*p, text, &v, &error), ok);
    // On success the value is compared; on failure the message has to contain the key, so that the
    // user can tell which field was refused.
    if (ok) QCOMPARE(qlonglong(v), value);
    else QVERIFY2(error.contains(key), qPrintable(error));
}

void ParamCatalogueTest::serialNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("1..9,0,1..6") << "1234567890123456" << true;
    QTest::newRow("leading 0") << "0123456789012345" << false;
    QTest::newRow("17 digits") << "12345678901234567" << false;
    QTest::newRow("letter") << "123456789012345A" << false;
    // Worth its own row because a pattern that ends in $ also matches just before a final newline.
    QTest::newRow("trailing newline") << "1234567890123456\n" << false;
}

void ParamCatalogueTest::serialNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(validSerialNumber(text), valid);
}

void ParamCatalogueTest::basePageRoundTrip()
{
    std::vector<uint8_t> page(kBasePageBytes);
    // Filler that changes from byte to byte, cut to 8 bits: index 36 gives 255 and index 37 gives
    // 262 - 256 = 6. A shifted or cleared area in the carried part therefore shows.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> before = page;
    // Combos are given as indexes and numbers as plain decimals, because the last check compares
    // this map with the text the decoder produces.
    QMap<QString, QString> values = {{"AutoSPD", "1"},      {"LowPWR", "0"},     {"DefaultSPD", "600"},
                                     {"WorkTHR", "350"},    {"WorkAD", "2100"},  {"IspTHR", "300"},
                                     {"IspAD", "1900"},     {"MotorPUL", "40"},  {"MotorAD", "4294967295"},
                                     {"MotorDIR", "1"},     {"SampFreq", "2"},   {"ScanMode", "0"},
                                     {"SerialNUM", "1234567890123456"}};
    QString error;
    QVERIFY2(encodeBasePage(values, &page, &error), qPrintable(error));
    // Bytes 0..959 are carried through.
    QVERIFY(std::equal(page.begin(), page.begin() + kBaseBlockOffset, before.begin()));
    // Little-endian words at their offsets; the serial as one digit value per byte.
    QCOMPARE(int(page[968]), 600 & 0xFF);
    // 600 is 0x0258, so byte 968 holds 0x58 and byte 969 holds 2. Byte 970 held 137 from the
    // filler; the 0 expected there shows that the upper half of the word is written too.
    QCOMPARE(int(page[969]), 600 >> 8);
    QCOMPARE(int(page[970]), 0);
    QCOMPARE(int(page[992]), 0xFF);
    QCOMPARE(int(page[995]), 0xFF);
    const std::vector<uint8_t> serial(page.begin() + 1008, page.end());
    // Digit values, not characters: "1" is stored as 1 and not as 0x31.
    QCOMPARE(serial, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(decodeBasePage(page), values);
}

void ParamCatalogueTest::basePageRefusesBadValues()
{
    // Four bytes of 0xFF read as 4294967295, which is beyond the items of each combo, and 0xFF is
    // not a digit for the serial.
    std::vector<uint8_t> erased(kBasePageBytes, 0xFF);
    const QMap<QString, QString> shown = decodeBasePage(erased);
    // An erased page shows numbers no combo holds and a serial that is not one.
    QCOMPARE(shown.value("AutoSPD"), QString("4294967295"));
    QVERIFY(!validSerialNumber(shown.value("SerialNUM")));
    std::vector<uint8_t> page = erased;
    QString error;
    QVERIFY(!encodeBasePage(shown, &page, &error));
    QCOMPARE(page, erased);  // nothing changed on failure
    std::vector<uint8_t> good(kBasePageBytes, 0);
    // With the rest zero, the serial reads as 1 followed by fifteen zeros. The 1 is needed because
    // a serial must not start with 0; zero is acceptable for the other fields.
    good[1008] = 1;
    QMap<QString, QString> missing = decodeBasePage(good);
    // The map is still complete here. Its success shows that the refusal below comes from the one
    // key that is then removed.
    QVERIFY(encodeBasePage(missing, &good, &error));
    missing.remove("MotorAD");
    QVERIFY(!encodeBasePage(missing, &page, &error));
    QVERIFY(error.contains("MotorAD"));
    std::vector<uint8_t> shortPage(10);
    QVERIFY(!encodeBasePage(shown, &shortPage, &error));
    // A page too short to hold the block gives an empty map rather than a partial one.
    QVERIFY(decodeBasePage(shortPage).isEmpty());
}

void ParamCatalogueTest::keysInKeyOrder()
{
    // The flag selects combos (true) or the other entries (false), 5 and 8 of the 13. The order is
    // that of the key text, not of the page: IspAD at 984 comes before IspTHR at 980.
    QCOMPARE(keysInOrder(Board::Base, false),
             (QStringList{"DefaultSPD", "IspAD", "IspTHR", "MotorAD", "MotorPUL", "SerialNUM", "WorkAD", "WorkTHR"}));
    QCOMPARE(keysInOrder(Board::Base, true), (QStringList{"AutoSPD", "LowPWR", "MotorDIR", "SampFreq", "ScanMode"}));
    QCOMPARE(canonicalKey(Board::Module, "AngleAdj"), QString("AngleCorrectForRunPositive"));
    // Aliases belong to a board: the base board does not know this one and returns it unchanged.
    QCOMPARE(canonicalKey(Board::Base, "AngleAdj"), QString("AngleAdj"));
    QVERIFY(!findParam(Board::Base, "Flag_SN_Deal"));
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ParamCatalogueTest)
#include "param_catalogue_test.moc"
