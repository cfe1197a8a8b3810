// The parameter backup file (format, refusals) and the restore plan, without a device.
#include <gtest/gtest.h>

#include "service/params/param_backup.h"
#include "service/params/param_catalogue.h"

using namespace cloudwend::params;

namespace {

// Turns Qt text into a std::string so that it can be streamed into a gtest message.
std::string str(const QString& s) { return s.toStdString(); }

// A base page value the catalogue accepts as "1", for the plan's base writes.
const Param* writableBaseParam()
{
    // Takes the first parameter that is not a serial and accepts "1". Serials are skipped because
    // the restore plan has its own rules for them. The result is null if nothing fits, so callers
    // must check it.
    for (const Param& p : baseCatalogue()) {
        int64_t v = 0;
        QString why;
        if (p.kind != Kind::Serial && parseValue(p, QStringLiteral("1"), &v, &why)) return &p;
    }
    return nullptr;
}

}  // namespace

// Checks the exact bytes first and then the way back. The fixed text protects files already saved;
// the round trip alone would still pass if writer and reader changed together.
TEST(ParamBackup, FileFormatIsFixedAndReadsBack)
{
    ParamBackup b;
    b.model = QStringLiteral("N7");
    b.serial = QStringLiteral("SN123");
    b.firmware = QStringLiteral("2.5");
    b.hardware = 3;
    // Inserted before Flag_GN_Deal on purpose: the expected text has the GN key first, so the
    // file's order does not come from the order of insertion.
    b.module[QStringLiteral("Flag_SN_Deal")] = QStringLiteral("1(打开)");
    b.module[QStringLiteral("Flag_GN_Deal")] = QStringLiteral("0");
    b.base[QStringLiteral("SerialNUM")] = QStringLiteral("AB12");
    b.hasBase = true;
    // The file as earlier versions wrote it: keys sorted, four-space indent, values as text.
    const QByteArray expected =
        "{\n"
        "    \"base\": {\n"
        "        \"SerialNUM\": \"AB12\"\n"
        "    },\n"
        "    \"firmware\": \"2.5\",\n"
        "    \"format\": \"cloudwend-params/1\",\n"
        "    \"hardware\": 3,\n"
        "    \"model\": \"N7\",\n"
        "    \"module\": {\n"
        "        \"Flag_GN_Deal\": \"0\",\n"
        "        \"Flag_SN_Deal\": \"1(\xe6\x89\x93\xe5\xbc\x80)\"\n"
        "    },\n"
        "    \"serial\": \"SN123\"\n"
        "}\n";
    EXPECT_EQ(formatBackup(b).toStdString(), expected.toStdString());

    // The second pass has no base board. The base map is emptied together with the flag, because a
    // file without a base reads back with an empty map.
    for (bool hasBase : {true, false}) {
        b.hasBase = hasBase;
        if (!hasBase) b.base.clear();
        ParamBackup back;
        QString error;
        ASSERT_TRUE(parseBackup(formatBackup(b), &back, &error)) << str(error);
        EXPECT_EQ(back.model, b.model);
        EXPECT_EQ(back.serial, b.serial);
        EXPECT_EQ(back.firmware, b.firmware);
        EXPECT_EQ(back.hardware, b.hardware);
        EXPECT_EQ(back.module, b.module);
        EXPECT_EQ(back.base, b.base);
        EXPECT_EQ(back.hasBase, hasBase);
        // Formatting the parsed backup again must give the same bytes, which also catches a field
        // that the comparisons above leave out.
        EXPECT_EQ(formatBackup(back), formatBackup(b));
    }
}

// A refusal begins with the same fixed words whatever the cause. An opening parenthesis in the
// error marks the JSON parser's own reason, so it must appear for text that is not JSON and be
// absent where the JSON is valid but the content is wrong, as with "[1, 2]".
TEST(ParamBackup, MalformedFilesAreRefused)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool parserReason;  // the JSON parser's reason is part of the error
    };
    const Case cases[] = {
        {"empty", "", true},
        {"not JSON", "Flag_SN_Deal=1\n", true},
        {"cut short", "{\"format\": \"cloudwend-params/1\", \"module\": {", true},
        {"JSON array", "[1, 2]", false},
        {"another format", "{\"format\": \"cloudwend-params/2\", \"module\": {}}", false},
        {"no format", "{\"module\": {}}", false},
        {"no module", "{\"format\": \"cloudwend-params/1\"}", false},
        {"module not an object", "{\"format\": \"cloudwend-params/1\", \"module\": [\"a\"]}", false},
    };
    // The case name goes into every message, since the loop carries on after a failed check.
    for (const Case& c : cases) {
        ParamBackup out;
        QString error;
        EXPECT_FALSE(parseBackup(c.bytes, &out, &error)) << c.name;
        EXPECT_TRUE(error.startsWith(QStringLiteral("not a parameter backup"))) << c.name << ": " << str(error);
        EXPECT_EQ(error.contains(QLatin1Char('(')), c.parserReason) << c.name << ": " << str(error);
    }
}

// Each case gives a saved backup and the device's present values, and states how the differences
// are sorted: module switches to send, base values to write, or entries that can only be reported.
// The plan is computed from maps alone, so no device is needed.
TEST(ParamBackup, RestorePlan)
{
    const Param* baseParam = writableBaseParam();
    ASSERT_NE(baseParam, nullptr);
    // The key comes from the catalogue, so the base cases do not depend on one particular
    // parameter.
    const QString baseKey = QString::fromLatin1(baseParam->key);
    using Map = QMap<QString, QString>;
    // differences counts values that are not equal, while the three results after it say what
    // becomes of them. Switches carry integers, base writes carry text, and notWritable entries
    // start with "module" or "base".
    struct Case {
        const char* name;
        Map savedModule, savedBase;
        Map deviceModule;
        bool deviceHasBase;
        Map deviceBase;
        QString unitSerial;  // the unit as identified; the backups below are of "2024061200000042"
        int differences;
        QMap<QString, int> switches;
        Map baseWrites;
        QStringList notWritable;
    };
    // The serial cases differ in one point each. A page full of 255s gets ...0042 back when the
    // unit is identified as ...0042; with a unit ...0043 the same backup is only reported, and a
    // page that still holds ...0099 is left alone. The last case has no difference to count,
    // because there is no base to compare with, yet it still reports the skipped base part.
    const Case cases[] = {
        {"nothing differs (a combo's note is not a difference)",
         {{"Flag_SN_Deal", "1(打开)"}, {"Period", "10"}}, {}, {{"Flag_SN_Deal", "1"}, {"Period", "10"}}, false, {}, {},
         0, {}, {}, {}},
        {"a module switch differs", {{"Flag_SN_Deal", "1"}, {"Flag_GN_Deal", "0"}}, {},
         {{"Flag_SN_Deal", "0(关闭)"}, {"Flag_GN_Deal", "0"}}, false, {}, {}, 1, {{"Flag_SN_Deal", 1}}, {}, {}},
        {"a read-only module value differs", {{"Period", "12"}}, {}, {{"Period", "10"}}, false, {}, {}, 1, {}, {},
         {"module Period"}},
        {"a switch value the catalogue refuses", {{"Flag_GN_Deal", "7"}}, {}, {{"Flag_GN_Deal", "0"}}, false, {}, {}, 1,
         {}, {}, {"module Flag_GN_Deal"}},
        {"a base value differs", {}, {{baseKey, "1"}}, {}, true, {{baseKey, "0"}}, {}, 1, {}, {{baseKey, "1"}}, {}},
        {"the base's serial number is never written", {}, {{"SerialNUM", "OTHER"}}, {}, true,
         {{"SerialNUM", "MINE"}}, {}, 1, {}, {}, {"base SerialNUM"}},
        {"the serial is written into a page that lost it, from the unit's own backup", {},
         {{"SerialNUM", "2024061200000042"}}, {}, true, {{"SerialNUM", "255255255255255255255255255255255255255255255255"}},
         "2024061200000042", 1, {}, {{"SerialNUM", "2024061200000042"}}, {}},
        {"but never from another unit's backup", {}, {{"SerialNUM", "2024061200000042"}}, {}, true,
         {{"SerialNUM", "255255255255255255255255255255255255255255255255"}}, "2024061200000043", 1, {}, {},
         {"base SerialNUM"}},
        {"nor over a valid serial", {}, {{"SerialNUM", "2024061200000042"}}, {}, true,
         {{"SerialNUM", "2024061200000099"}}, "2024061200000042", 1, {}, {}, {"base SerialNUM"}},
        {"a base backup on a unit without a base", {}, {{baseKey, "1"}}, {}, false, {}, {}, 0, {}, {},
         {"base (this model has no base board)"}},
    };
    for (const Case& c : cases) {
        ParamBackup saved;
        saved.module = c.savedModule;
        saved.base = c.savedBase;
        // Derived from the map, so a case without saved base values stands for a backup taken from
        // a unit with no base board.
        saved.hasBase = !c.savedBase.isEmpty();
        saved.serial = QStringLiteral("2024061200000042");
        const RestorePlan plan = planRestore(saved, c.deviceModule, c.deviceHasBase, c.deviceBase, c.unitSerial);
        EXPECT_EQ(static_cast<int>(plan.differences.size()), c.differences) << c.name;
        EXPECT_EQ(plan.switches, c.switches) << c.name;
        EXPECT_EQ(plan.baseWrites, c.baseWrites) << c.name;
        EXPECT_EQ(plan.notWritable, c.notWritable) << c.name << ": " << str(plan.notWritable.join(", "));
        // nothingToWrite() ignores entries that cannot be written: the read-only Period case has
        // one difference and still nothing to write.
        EXPECT_EQ(plan.nothingToWrite(), c.switches.isEmpty() && c.baseWrites.isEmpty()) << c.name;
    }
}

// Values written by hand: JSON numbers are taken as their decimal text; other JSON types
// make the file invalid; values the catalogue refuses are listed before anything is sent.
TEST(ParamBackup, NumbersAreValuesAndRefusedValuesAreListed)
{
    ParamBackup b;
    QString error;
    // Serial, firmware and hardware are left out here, so a file written by hand needs none of
    // them to be accepted.
    ASSERT_TRUE(parseBackup("{\"format\": \"cloudwend-params/1\", \"model\": \"K7\", \"module\": {\"Flag_SN_Deal\": 0, "
                            "\"Period\": 12.5}, \"base\": {\"WorkAD\": 2100}}",
                            &b, &error))
        << str(error);
    EXPECT_EQ(b.module.value("Flag_SN_Deal"), "0");
    // The fraction survives as text: 12.5 stays "12.5" and is not rounded to a whole number.
    EXPECT_EQ(b.module.value("Period"), "12.5");
    EXPECT_EQ(b.base.value("WorkAD"), "2100");
    EXPECT_TRUE(invalidValues(b).isEmpty()) << str(invalidValues(b).join(", "));

    // Each value is legal JSON of a type that is neither text nor number. The error must name the
    // key, so that the user can find the entry in the file.
    for (const char* value : {"true", "null", "[1]", "{}"}) {
        const QByteArray text = QByteArray("{\"format\": \"cloudwend-params/1\", \"module\": {\"Flag_SN_Deal\": ") + value + "}}";
        EXPECT_FALSE(parseBackup(text, &b, &error)) << value;
        EXPECT_TRUE(error.contains("Flag_SN_Deal")) << str(error);
    }

    // Built in memory and not parsed, so the check of values is tested apart from the check of the
    // file. Two of the five entries count as invalid: 7 for the switch and -5 for WorkAD.
    ParamBackup bad;
    bad.module[QStringLiteral("Flag_SN_Deal")] = QStringLiteral("7");
    bad.module[QStringLiteral("Period")] = QStringLiteral("not checked: read-only");
    bad.module[QStringLiteral("Unknown")] = QStringLiteral("not checked: unknown");
    bad.base[QStringLiteral("WorkAD")] = QStringLiteral("-5");
    bad.base[QStringLiteral("SerialNUM")] = QStringLiteral("not checked: the serial");
    const QStringList listed = invalidValues(bad);
    // ASSERT, because the next lines index into the list and would run past its end if it were
    // shorter.
    ASSERT_EQ(listed.size(), 2) << str(listed.join(", "));
    // Module entries are listed before base entries.
    EXPECT_TRUE(listed[0].startsWith("module Flag_SN_Deal")) << str(listed[0]);
    EXPECT_TRUE(listed[1].startsWith("base WorkAD")) << str(listed[1]);
}
