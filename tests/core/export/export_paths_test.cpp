// One recorded stream exported by the viewer's save action and by cloudwend-cli scan: the
// two files must agree line by line (text), cell by cell (workbook) and, for the columns the
// comma-separated file shares with them, value by value.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "frames.h"
#include "packet_decoder.h"
#include "live/scan_display.h"
#include "export/scan_export.h"
#include "scan_outputs.h"

using namespace cloudwend;

namespace {

constexpr int kSamples = 400;
constexpr int kPerPacket = 40;

// One revolution as a K7 sends it: quarter-millimetre distance words. Without intensity the
// two low bits of a word are the device's flag bits, with intensity they carry the top of
// the ten-bit intensity; the display turns both into what a user reads.
std::vector<uint8_t> recordedRevolution(bool withIntensity)
{
    std::vector<uint8_t> stream;
    for (int rev = 0; rev < 2; ++rev) {  // two starts: the first revolution completes
        for (int first = 0; first < kSamples; first += kPerPacket) {
            std::vector<lidarsim::Sample> samples;
            for (int i = first; i < first + kPerPacket; ++i) {
                lidarsim::Sample s;
                s.word = static_cast<uint16_t>((3000 + 7 * i) * 4 + (i % 4));  // 3000.25 mm and so on
                if (i % 50 == 7) s.word = 0;                                    // no return
                s.intensity = static_cast<uint8_t>(37 * i);
                samples.push_back(s);
            }
            const auto fsa = static_cast<uint16_t>(first * 23040 / kSamples);
            const auto lsa = static_cast<uint16_t>((first + kPerPacket - 1) * 23040 / kSamples);
            const auto packet = lidarsim::encodePacket(first == 0 ? 0x65 : 0, fsa, lsa, samples, withIntensity);
            stream.insert(stream.end(), packet.begin(), packet.end());
        }
    }
    return stream;
}

QVector<node_info> decode(const std::vector<uint8_t>& stream, bool withIntensity)
{
    lumirak::PacketDecoder decoder;
    decoder.setIntensityMode(withIntensity);
    lumirak::MemorySource source(stream);
    lumirak::DecodeFlags flags;
    flags.intensity = withIntensity;
    QVector<node_info> rev;
    for (int i = 0; i < kSamples; ++i) {
        node_info n{};
        EXPECT_EQ(decoder.readNode(source, n, 1000, flags, [] { return uint64_t(1); }), lumirak::ResultOk);
        rev.append(n);
    }
    return rev;
}

// The viewer: the save action armed, then the next live pass writes the file.
void viewerExport(const QVector<node_info>& scan, const QString& model, const QString& path, double zero)
{
    ScanDisplay display;
    ScanExport save;
    ASSERT_TRUE(save.arm(path, QString()));
    save.beginRevolution();
    DisplayInputs in;
    in.model = model;
    in.correctionAngleDeg = zero;
    LivePass pass;
    display.live(scan, scan.size(), in, pass, save.pointHook(zero));
    save.endRevolution();
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
}

QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}

QJsonObject readWorkbook(const QString& path)
{
    QProcess p;
    p.start(python(), {QStringLiteral(READ_WORKBOOK_SCRIPT), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

struct PathCase {
    const char* what;
    const char* model;
    bool intensity;
};

}  // namespace

TEST(ExportPaths, ViewerAndCommandLineToolWriteTheSameFiles)
{
    const PathCase cases[] = {
        {"K7, distance words with quarter millimetres", "K7", false},
        {"K7 with intensity (display intensity = quality >> 2)", "K7", true},
        {"K7F, full-scale intensity", "K7F", true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QVector<node_info> scan = decode(recordedRevolution(c.intensity), c.intensity);
        const QString model = QString::fromLatin1(c.model);
        const double zero = 1.25;
        std::string error;

        viewerExport(scan, model, dir.filePath("viewer.txt"), zero);
        ASSERT_TRUE(cli::writeRevolutions(dir.filePath("cli.txt"), {scan}, model, zero, &error)) << error;
        const QStringList viewer = readLines(dir.filePath("viewer.txt"));
        const QStringList tool = readLines(dir.filePath("cli.txt"));
        ASSERT_EQ(viewer.size(), kSamples + 1);
        ASSERT_EQ(tool.size(), viewer.size());
        int differ = 0;
        for (int i = 0; i < viewer.size(); ++i) {
            if (viewer[i] != tool[i] && differ++ < 3) ADD_FAILURE() << "line " << i << "\n" << viewer[i].toStdString()
                                                                    << "\n" << tool[i].toStdString();
        }
        EXPECT_EQ(differ, 0);
        if (!c.intensity) EXPECT_TRUE(viewer[1].contains(QStringLiteral("distance:3007."))) << viewer[1].toStdString();

        // The comma-separated file's distance and intensity are the display values too.
        ASSERT_TRUE(cli::writeRevolutions(dir.filePath("cli.csv"), {scan}, model, zero, &error)) << error;
        const QStringList csv = readLines(dir.filePath("cli.csv"));
        ASSERT_EQ(csv.size(), kSamples + 2);
        const DisplayModel rules = DisplayModel::fromName(model);
        for (int i = 0; i < kSamples; ++i) {
            const QStringList cols = csv[i + 1].split(QLatin1Char(','));
            ASSERT_GE(cols.size(), 5);
            EXPECT_EQ(cols[3], viewer[i].section(QStringLiteral("distance:"), 1)) << "csv line " << i + 1;
            EXPECT_EQ(cols[4].toDouble(), pointIntensity(scan[i], rules.fullScaleIntensity)) << "csv line " << i + 1;
        }

        viewerExport(scan, model, dir.filePath("viewer.xlsx"), zero);
        ASSERT_TRUE(cli::writeRevolutions(dir.filePath("cli.xlsx"), {scan}, model, zero, &error)) << error;
        const QJsonObject a = readWorkbook(dir.filePath("viewer.xlsx"));
        const QJsonObject b = readWorkbook(dir.filePath("cli.xlsx"));
        ASSERT_FALSE(a.isEmpty()) << "openpyxl (python3-openpyxl) must read the workbook";
        EXPECT_EQ(a.value("cells"), b.value("cells"));
        EXPECT_EQ(a.value("max_row"), b.value("max_row"));
    }
}
