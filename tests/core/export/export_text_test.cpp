// The text export's number formats and line layout, and the file-name rules.
#include <gtest/gtest.h>

#include "export/export_row.h"
#include "export/export_text.h"
#include "export/scan_export.h"

using namespace cloudwend;

namespace {

uint16_t q6(double deg) { return static_cast<uint16_t>((static_cast<int>(deg * 64) << 1) | 1); }

TEST(ExportText, AngleDecimalsKeepSevenCharacters)
{
    // The sign and the point count toward the seven characters, so -12.5 gets three decimals where
    // 12.5 would get four. 1234.5 still gets three decimals and so grows to eight characters.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {5.5, "5.50000"},     {45.25, "45.2500"},   {180, "180.000"},    {-0.25, "-0.2500"},
        {-12.5, "-12.500"},   {-100.5, "-100.50"},  {0, "0.00000"},      {9.99999, "9.99999"},
        {10, "10.0000"},      {99.5, "99.5000"},    {100, "100.000"},    {360.75, "360.750"},
        {-10, "-10.000"},     {-9.5, "-9.5000"},    {-100, "-100.00"},   {1234.5, "1234.500"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatExportAngle(c.value).toStdString(), c.text) << c.value;
}

TEST(ExportText, DistanceHasFiveSignificantDigits)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {{1234.5, "1234.5"}, {0, "0"}, {12345.6, "12346"}, {123456, "1.2346e+05"}, {2000, "2000"},
                 {1000.26, "1000.3"}};
    for (const auto& c : cases) EXPECT_EQ(formatExportDistance(c.value).toStdString(), c.text) << c.value;
}

TEST(ExportText, LineFromANode)
{
    node_info n{};
    n.raw_angle_q6 = q6(359.25);
    n.angle_q6 = q6(359.5);
    n.correction_q6 = (16 << 1) | 1;  // +0.25 degree
    // The correction angle is angle plus zero angle, 359.5 + 1.25 = 360.75. The 0.25 correction is
    // printed but not added again, and the last argument, 200, does not appear in the line.
    const ExportRow row = exportRow(n, 1.25, 1234.5, 200);
    EXPECT_EQ(exportTextLine(row).toStdString(),
              "original angle:359.250  |  correction value:0.25000  |  correction angle:360.750  |  "
              "zero angle:1.25000  |   distance:1234.5\n")
        << "the correction angle is not wrapped";

    node_info negative{};
    negative.raw_angle_q6 = q6(5.5);
    negative.angle_q6 = q6(5.25);
    // The shift is done on an unsigned value because left-shifting a negative int is undefined
    // before C++20. The word is -31, and an arithmetic shift right gives -16 steps, or -0.25
    // degree.
    negative.correction_q6 = static_cast<int32_t>(static_cast<uint32_t>(-16) << 1) | 1;  // -0.25 degree
    const ExportRow r2 = exportRow(negative, -12.5, 0, 0);
    EXPECT_FLOAT_EQ(r2.correctionValue, -0.25f) << "arithmetic shift of the signed correction";
    EXPECT_EQ(exportTextLine(r2).toStdString(),
              "original angle:5.50000  |  correction value:-0.2500  |  correction angle:-7.2500  |  "
              "zero angle:-12.500  |   distance:0\n");
}

TEST(ExportPath, SuffixAndFormatRules)
{
    const QString excel = QStringLiteral("Excel(*.xlsx)");
    const QString text = QStringLiteral("文本文件(*.txt)");
    // The filter adds a suffix only when the name has neither one. The format then follows the
    // finished path: .txt counts anywhere in it and wins over .xlsx, so a.txt.xlsx is text.
    const struct {
        QString chosen, filter, path;
        ExportFormat format;
    } cases[] = {
        {"scan", text, "scan.txt", ExportFormat::Text},
        {"scan", excel, "scan.xlsx", ExportFormat::Workbook},
        {"a.txt.xlsx", excel, "a.txt.xlsx", ExportFormat::Text},
        {"b.xlsx", text, "b.xlsx", ExportFormat::Workbook},
        {"c.txt", excel, "c.txt", ExportFormat::Text},
        {"/tmp/d.txtfile", excel, "/tmp/d.txtfile", ExportFormat::Text},
        {"e", "", "e", ExportFormat::None},
    };
    for (const auto& c : cases) {
        const QString path = exportPathWithSuffix(c.chosen, c.filter);
        EXPECT_EQ(path, c.path) << c.chosen.toStdString();
        EXPECT_EQ(exportFormatOf(path), c.format) << c.chosen.toStdString();
    }
}

}  // namespace

TEST(ExportText, WriterReportsAFullDisk)
{
    cloudwend::TextScanWriter w;
    ASSERT_TRUE(w.open(QStringLiteral("/dev/full")));
    cloudwend::ExportRow row{};
    bool ok = true;
    // More than any buffer holds, so a write itself meets the full disk.
    for (int i = 0; i < 20000 && ok; ++i) ok = w.write(row);
    // The failure may show in a write or in the flush on closing, so either is accepted here. The
    // next close must still report it, and the error text must remain.
    EXPECT_FALSE(ok && w.close());
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.errorString().isEmpty());

    // The same writer is reused after the failure, so opening again has to clear the old error.
    ASSERT_TRUE(w.open(QStringLiteral("/dev/null")));
    EXPECT_TRUE(w.write(row));
    EXPECT_TRUE(w.close());
}
