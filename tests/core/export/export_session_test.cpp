// The two-phase save as the window runs it: arm, then the next displayed revolution is
// written while the live pass processes it. Workbooks are read back with openpyxl.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "live/scan_display.h"
#include "export/scan_export.h"

using namespace cloudwend;

namespace {

// Puts whole 1/64-degree steps above a low bit that is set for every angle. 0.5 degrees gives 32,
// stored as 65. The cast truncates instead of rounding: 359.1 * 64 = 22982.4 becomes 22982, which
// reads back as 359.09375. Sixteen bits leave room for angles below 512 degrees.
uint16_t q6(double deg) { return static_cast<uint16_t>((static_cast<int>(deg * 64) << 1) | 1); }

QVector<node_info> revolution(int points, int distanceMm)
{
    QVector<node_info> v;
    for (int i = 0; i < points; ++i) {
        node_info n{};
        n.raw_angle_q6 = q6(i * 360.0 / points);
        // Already contains the half degree that correction_q6 states separately, so a reader of
        // this field must not add the correction again.
        n.angle_q6 = q6(i * 360.0 / points + 0.5);
        n.correction_q6 = (32 << 1) | 1;  // +0.5 degree
        n.distance = static_cast<uint16_t>(distanceMm + i);
        // The shift leaves the two low bits zero and limits the distance to 16383 mm before the
        // 16-bit field wraps.
        n.raw_distance = static_cast<uint16_t>((distanceMm + i) << 2);
        // 1012 >> 2 = 253, the value the workbook test expects in column F.
        n.quality = 1008 + 4;  // intensity 253
        v.append(n);
    }
    return v;
}

// What scanDataSlot does around the live pass (steps 3, 4, 7 and 9).
void displayRevolution(ScanDisplay& display, ScanExport& save, const QVector<node_info>& scan, bool sunFilter,
                       double correctionDeg = 0)
{
    // Leaves before the save is touched, so an armed export survives a rejected revolution and
    // waits for the next one.
    if (!isDisplayableRevolution(scan.size())) return;
    save.beginRevolution();
    DisplayInputs in;
    in.model = QStringLiteral("K7");
    in.sunFilter = sunFilter;
    in.correctionAngleDeg = correctionDeg;
    LivePass pass;
    // The save sees points only through this hook while the live pass runs, hence the call sits
    // between beginRevolution and endRevolution. The same correction goes to the display inputs
    // and to the hook, so shown and written angles agree.
    display.live(scan, scan.size(), in, pass, save.pointHook(correctionDeg));
    save.endRevolution();
}

// A file that ends in LF yields one extra empty string at the end, so n written lines give n + 1
// entries. A file that cannot be opened gives an empty list, which the size checks catch.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
}

TEST(ScanExportSession, TextFileOfTheNextDisplayedRevolution)
{
    QTemporaryDir dir;
    ScanDisplay display;
    ScanExport save;
    EXPECT_FALSE(save.arm(QString(), QStringLiteral("Excel(*.xlsx)"))) << "cancel arms nothing";
    EXPECT_FALSE(save.isPending());

    // The name has no suffix; the chosen filter supplies it.
    ASSERT_TRUE(save.arm(dir.filePath("scan"), QStringLiteral("文本文件(*.txt)")));
    EXPECT_EQ(save.path(), dir.filePath("scan.txt"));

    displayRevolution(display, save, revolution(1, 1000), false);
    displayRevolution(display, save, revolution(5001, 1000), false);
    EXPECT_TRUE(save.isPending()) << "too short and too long revolutions are not exported";
    EXPECT_FALSE(QFile::exists(save.path()));

    QVector<node_info> scan = revolution(360, 1000);
    // 1020 >> 2 = 255, against 253 for the other points, which the filter keeps.
    scan[3].quality = 1008 + 12;  // a sun return: skipped by the sun filter, so not written
    displayRevolution(display, save, scan, true, 1.25);
    EXPECT_FALSE(save.isPending());
    const QStringList lines = readLines(dir.filePath("scan.txt"));
    ASSERT_EQ(lines.size(), 360);  // 359 lines and the empty rest after the last LF
    EXPECT_EQ(lines.last(), QString());
    // The correction angle is the corrected 0.5 degrees of point 0 plus the zero angle 1.25, so
    // 1.75.
    EXPECT_EQ(lines[0], QStringLiteral("original angle:0.00000  |  correction value:0.50000  |  correction angle:"
                                       "1.75000  |  zero angle:1.25000  |   distance:1000"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("original angle:4.00000"))) << "point 3 is left out";

    // Later revolutions are not written.
    displayRevolution(display, save, revolution(360, 2000), false);
    // The later revolution is unfiltered and has 360 points: overwriting the file would give 361
    // entries here and appending 720.
    EXPECT_EQ(readLines(dir.filePath("scan.txt")).size(), 360);
}

TEST(ScanExportSession, UnopenableTextFileEndsTheExportSilently)
{
    QTemporaryDir dir;
    ScanDisplay display;
    ScanExport save;
    // Arming succeeds although the folder does not exist; the failure only comes out when a
    // revolution is to be written. The export is then over and is not retried with the next
    // revolution.
    ASSERT_TRUE(save.arm(dir.filePath("missing/scan.txt"), QString()));
    displayRevolution(display, save, revolution(360, 1000), false);
    EXPECT_FALSE(save.isPending());
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/scan.txt")));
}

TEST(ScanExportSession, CancelledDialogLeavesNoFileForAnEarlierChoice)
{
    QTemporaryDir dir;
    ScanDisplay display;
    ScanExport save;
    ASSERT_TRUE(save.arm(dir.filePath("first.txt"), QString()));
    // The user opens the dialog again before a revolution arrived and cancels it.
    EXPECT_FALSE(save.arm(QString(), QStringLiteral("文本文件(*.txt)")));
    EXPECT_TRUE(save.path().isEmpty());
    displayRevolution(display, save, revolution(360, 1000), false);
    EXPECT_FALSE(save.isPending()) << "the revolution clears what is left armed";
    EXPECT_FALSE(QFile::exists(dir.filePath("first.txt")));
    // Looks at the whole folder, so a file written under some other name would be noticed too.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A save says where the file went, or why it could not be written.
TEST(ScanExportSession, TheOutcomeNamesThePathOrTheCause)
{
    QTemporaryDir dir;
    ScanDisplay display;
    ScanExport save;
    EXPECT_FALSE(save.takeOutcome().finished);
    ASSERT_TRUE(save.arm(dir.filePath("scan"), QStringLiteral("Excel(*.xlsx)")));
    displayRevolution(display, save, revolution(360, 1000), false);
    ExportOutcome out = save.takeOutcome();
    EXPECT_TRUE(out.finished && out.ok);
    EXPECT_EQ(out.path, dir.filePath("scan.xlsx"));
    EXPECT_FALSE(save.takeOutcome().finished) << "reported once";

    // Both formats are tried on the same ScanExport, which also shows that it can be armed again
    // after a success and after a failure.
    for (const char* name : {"no-such-folder/scan.txt", "no-such-folder/scan.xlsx"}) {
        ASSERT_TRUE(save.arm(dir.filePath(name), QString()));
        displayRevolution(display, save, revolution(360, 1000), false);
        out = save.takeOutcome();
        EXPECT_TRUE(out.finished) << name;
        EXPECT_FALSE(out.ok) << name;
        EXPECT_TRUE(out.error.contains(dir.filePath("no-such-folder"))) << out.error.toStdString();
    }
}

// Debian's interpreter, where python3-openpyxl lives (a python3 earlier on PATH may lack it).
QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}

// Returns the script's JSON, or an empty object after a timeout, a failed start or a non-zero
// exit. The failure is recorded without ending the test, so the checks that follow fail as well;
// the first message holds the cause.
QJsonObject readWorkbook(const QString& path)
{
    QProcess p;
    p.start(python(), {QStringLiteral(READ_WORKBOOK_SCRIPT), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "reading " << path.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

bool openpyxlAvailable()
{
    QProcess p;
    p.start(python(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    // The exit status is tested as well because the exit code means nothing after a crash.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double number(const QJsonObject& cells, const char* ref)
{
    const QJsonObject cell = cells.value(QLatin1String(ref)).toObject();
    EXPECT_NE(cell.value("type").toString(), QStringLiteral("str")) << ref << " must be a number";
    // An absent cell has no type and passes the check above. The default of -1e9 makes the
    // caller's comparison fail, where 0 would pass for A2, whose expected value is 0.
    return cell.value("value").toDouble(-1e9);
}

TEST(ScanExportSession, WorkbookReadBackByASpreadsheetReader)
{
    // scripts/setup-deps.sh installs it; a missing reader must not pass unnoticed.
    if (!openpyxlAvailable()) FAIL() << "python3-openpyxl is not installed";
    QTemporaryDir dir;
    ScanDisplay display;
    ScanExport save;

    ASSERT_TRUE(save.arm(dir.filePath("first"), QStringLiteral("Excel(*.xlsx)")));
    QVector<node_info> scan = revolution(400, 1000);
    scan[2].quality = 1008 + 12;  // sun: its row stays empty
    displayRevolution(display, save, scan, true, 1.25);
    ASSERT_TRUE(QFile::exists(dir.filePath("first.xlsx")));

    // Reuses the same ScanExport, so rows or state left from the first workbook would show up in
    // the second.
    ASSERT_TRUE(save.arm(dir.filePath("second.xlsx"), QStringLiteral("Excel(*.xlsx)")));
    displayRevolution(display, save, revolution(10, 3000), false);

    // Read only after the second export, so this also proves that the second save left the first
    // file alone.
    const QJsonObject first = readWorkbook(dir.filePath("first.xlsx"));
    const QJsonObject cells = first.value("cells").toObject();
    const char* header[] = {"Original Angle", "Correction Value", "Correction Angle", "Zero Angle", "Distance",
                            "Quality"};
    const char* headerRefs[] = {"A1", "B1", "C1", "D1", "E1", "F1"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(cells.value(headerRefs[c]).toObject().value("value").toString(), QString::fromUtf8(header[c]));
    EXPECT_EQ(first.value("sheets").toArray().size(), 1);
    // One header row and 400 points. The skipped point keeps its row; closing the gap would give
    // 400.
    EXPECT_EQ(first.value("max_row").toInt(), 401);

    // Point 0 in row 2, point 399 in row 401.
    EXPECT_DOUBLE_EQ(number(cells, "A2"), 0);
    EXPECT_DOUBLE_EQ(number(cells, "B2"), 0.5);
    EXPECT_DOUBLE_EQ(number(cells, "C2"), 0.5 + 1.25);
    EXPECT_DOUBLE_EQ(number(cells, "D2"), 1.25);
    EXPECT_DOUBLE_EQ(number(cells, "E2"), 1000);
    EXPECT_DOUBLE_EQ(number(cells, "F2"), 253);
    EXPECT_DOUBLE_EQ(number(cells, "A401"), 359.09375);  // 399 * 0.9 degrees, on the 1/64 grid
    EXPECT_DOUBLE_EQ(number(cells, "E401"), 1399);
    // Point i goes to row i + 2, so point 2 belongs to row 4.
    for (const char* ref : {"A4", "B4", "C4", "D4", "E4", "F4"})
        EXPECT_FALSE(cells.contains(QLatin1String(ref))) << ref << ": the skipped point leaves its row empty";

    // Columns A to E hold the width 15 itself (not 15.7109375, which is what libxlsxwriter
    // stores when handed 15); F keeps the default.
    const QJsonObject widths = first.value("widths").toObject();
    for (const char* col : {"A", "B", "C", "D", "E"}) EXPECT_DOUBLE_EQ(widths.value(col).toDouble(), 15) << col;
    // Needs an explicit null from the script: a key missing from the object is undefined in Qt,
    // and isNull() is false for it.
    EXPECT_TRUE(widths.value("F").isNull());

    const QJsonObject second = readWorkbook(dir.filePath("second.xlsx"));
    EXPECT_EQ(second.value("max_row").toInt(), 11) << "the second export holds only its own revolution";
    EXPECT_DOUBLE_EQ(number(second.value("cells").toObject(), "E2"), 3000);
}

}  // namespace
