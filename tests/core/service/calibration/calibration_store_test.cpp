// The calibration file: exact bytes on disk, reading back, merging with other units'
// entries, the cases that must fail without touching the file, the same bytes under a
// locale with a decimal comma, and the working directory's file of older installations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "locale_guard.h"
#include "service/calibration/calibration_store.h"
#include "temp_files.h"

using cloudwend::CalibrationStore;

namespace {

QString tempPath(const char* prefix)
{
    return QDir(QString::fromStdString(testing_support::tempDir(prefix))).filePath("LidarAngleCalibration.ini");
}

using testing_support::readFile;
using testing_support::writeFile;

TEST(CalibrationStore, WritesTheFileFormatAndReadsItBack)
{
    const QString path = tempPath("calib-format");
    CalibrationStore store(path);
    EXPECT_EQ(store.load(), CalibrationStore::LoadResult::Missing);
    EXPECT_EQ(store.correctionFor("S123"), 0.0);
    ASSERT_TRUE(store.save("S123", 1.25));
    EXPECT_EQ(readFile(path), QByteArray("[CALIBRATION]\r\nS123 = 1.250000\r\n"));
    // Nothing else is left in the folder (the temporary file was renamed).
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"LidarAngleCalibration.ini"});

    CalibrationStore next(path);
    ASSERT_EQ(next.load(), CalibrationStore::LoadResult::Loaded);
    EXPECT_DOUBLE_EQ(next.correctionFor("S123"), 1.25);
    EXPECT_DOUBLE_EQ(next.correctionFor("s123"), 1.25);  // keys ignore letter case
    EXPECT_EQ(next.correctionFor(""), 0.0);
    EXPECT_EQ(next.correctionFor("other"), 0.0);

    ASSERT_TRUE(next.save("S123", -0.5));
    EXPECT_EQ(readFile(path), QByteArray("[CALIBRATION]\r\nS123 = -0.500000\r\n"));
}

TEST(CalibrationStore, KeepsOtherEntries)
{
    const QString path = tempPath("calib-merge");
    ASSERT_TRUE(writeFile(path, "[OTHER]\r\nkeep = me\r\n\r\n[CALIBRATION]\r\nAAA = 2.000000\r\n"));
    // Two stores that loaded before either wrote: neither loses the other's unit.
    CalibrationStore a(path), b(path);
    a.load();
    b.load();
    ASSERT_TRUE(a.save("BBB", 0.75));
    ASSERT_TRUE(b.save("CCC", -1.5));
    CalibrationStore check(path);
    ASSERT_EQ(check.load(), CalibrationStore::LoadResult::Loaded);
    EXPECT_DOUBLE_EQ(check.correctionFor("AAA"), 2.0);
    EXPECT_DOUBLE_EQ(check.correctionFor("BBB"), 0.75);
    EXPECT_DOUBLE_EQ(check.correctionFor("CCC"), -1.5);
    EXPECT_TRUE(readFile(path).contains("[OTHER]\r\nkeep = me\r\n"));
}

TEST(CalibrationStore, FailuresLeaveTheFileAlone)
{
    const QString path = tempPath("calib-fail");
    ASSERT_TRUE(writeFile(path, "[CALIBRATION]\r\nAAA = 2.000000\r\n"));
    CalibrationStore store(path);
    store.load();
    QString error;
    EXPECT_FALSE(store.save("", 1.0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(store.save("  ", 1.0));
    EXPECT_EQ(readFile(path), QByteArray("[CALIBRATION]\r\nAAA = 2.000000\r\n"));

    // A path that cannot be read as a file: load fails, save writes nothing.
    const QString dirPath = tempPath("calib-dir");
    QDir().mkpath(dirPath);
    CalibrationStore broken(dirPath);
    EXPECT_EQ(broken.load(), CalibrationStore::LoadResult::Failed);
    EXPECT_FALSE(broken.save("S1", 1.0, &error));
    EXPECT_TRUE(QFileInfo(dirPath).isDir());
}

TEST(CalibrationStore, ValueRules)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1.250000", 1.25},  {"-3", -3.0},  {"1.5x", 0.0}, {"", 0.0}, {"abc", 0.0}, {" 1.5", 1.5},
        {"0.000000000000000000000000000000000000000000000000000000000001", 1e-60},  // 62 characters
        {"0.0000000000000000000000000000000000000000000000000000000000001", 1e-61},  // 63 characters
        {"0.00000000000000000000000000000000000000000000000000000000000001", 0.0},   // 64 characters
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(CalibrationStore::parseValue(c.text), c.value) << c.text;
    EXPECT_EQ(CalibrationStore::valueText(1.25), "1.250000");
    EXPECT_EQ(CalibrationStore::valueText(-0.1), "-0.100000");
}

// The viewer runs with the C library's locale taken from the environment. Under de_DE the
// file must still hold "1.250000" and a stored "1.250000" must still read as 1.25 (a
// comma-written value is no number of the file format).
TEST(CalibrationStore, NumbersStayCLocaleTextUnderAGermanLocale)
{
    const QString path = tempPath("calib-locale");
    ASSERT_TRUE(writeFile(path, "[CALIBRATION]\r\nOLD = 1.250000\r\nCOMMA = 1,250000\r\n"));
    testing_support::LocaleGuard german;
    ASSERT_TRUE(german.ok()) << "the locale " << testing_support::kGermanLocale
                             << " is missing: run scripts/setup-deps.sh";
    CalibrationStore store(path, QString());
    ASSERT_EQ(store.load(), CalibrationStore::LoadResult::Loaded);
    EXPECT_DOUBLE_EQ(store.correctionFor("OLD"), 1.25);
    EXPECT_EQ(store.correctionFor("COMMA"), 0.0);
    ASSERT_TRUE(store.save("NEW", -0.75));
    EXPECT_EQ(readFile(path), QByteArray("[CALIBRATION]\r\nOLD = 1.250000\r\nCOMMA = 1,250000\r\nNEW = -0.750000\r\n"));
    EXPECT_EQ(CalibrationStore::valueText(1.25), "1.250000");
    EXPECT_DOUBLE_EQ(CalibrationStore::parseValue("-3.5"), -3.5);
    EXPECT_DOUBLE_EQ(CalibrationStore::parseValue("1e-3"), 0.001);
}

// Older installations kept the file in the working directory. While the data folder has
// none, that file is read (and says so); a save goes to the data folder with the old
// file's other units, and leaves the old file as it was. Once the data folder has a file,
// the old one is no longer consulted.
TEST(CalibrationStore, WorkingDirectoryFileIsReadWhileTheDataFolderHasNone)
{
    const QString dataPath = tempPath("calib-data");
    const QString work = QString::fromStdString(testing_support::tempDir("calib-work"));
    const QByteArray old = "[CALIBRATION]\r\nS1 = 0.750000\r\nS2 = -2.000000\r\n";
    ASSERT_TRUE(writeFile(QDir(work).filePath("LidarAngleCalibration.ini"), old));

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    {
        CalibrationStore store(dataPath);  // the default fallback: the working directory's file
        ASSERT_EQ(store.load(), CalibrationStore::LoadResult::Loaded);
        EXPECT_TRUE(store.loadedFallback());
        EXPECT_EQ(store.loadedFrom(), QDir(work).filePath("LidarAngleCalibration.ini"));
        EXPECT_DOUBLE_EQ(store.correctionFor("S1"), 0.75);

        ASSERT_TRUE(store.save("S1", 1.5));
        EXPECT_EQ(readFile(dataPath), QByteArray("[CALIBRATION]\r\nS1 = 1.500000\r\nS2 = -2.000000\r\n"));
        EXPECT_EQ(readFile(QDir(work).filePath("LidarAngleCalibration.ini")), old);
        EXPECT_FALSE(store.loadedFallback());
    }
    {
        CalibrationStore next(dataPath);
        ASSERT_EQ(next.load(), CalibrationStore::LoadResult::Loaded);
        EXPECT_FALSE(next.loadedFallback());
        EXPECT_EQ(next.loadedFrom(), QFileInfo(dataPath).absoluteFilePath());
        EXPECT_DOUBLE_EQ(next.correctionFor("S1"), 1.5);
    }
    {
        // Neither file: nothing loaded, and a save starts the data folder's file.
        ASSERT_TRUE(QFile::remove(QDir(work).filePath("LidarAngleCalibration.ini")));
        const QString fresh = tempPath("calib-fresh");
        CalibrationStore none(fresh);
        EXPECT_EQ(none.load(), CalibrationStore::LoadResult::Missing);
        EXPECT_FALSE(none.loadedFallback());
        EXPECT_TRUE(none.loadedFrom().isEmpty());
        ASSERT_TRUE(none.save("S3", 0.25));
        EXPECT_EQ(readFile(fresh), QByteArray("[CALIBRATION]\r\nS3 = 0.250000\r\n"));
    }
    {
        // An old file that cannot be read: the load fails, and a save does not start a data
        // folder file without the old file's units.
        ASSERT_TRUE(QDir(work).mkpath("LidarAngleCalibration.ini"));
        const QString fresh = tempPath("calib-unreadable");
        CalibrationStore store(fresh);
        EXPECT_EQ(store.load(), CalibrationStore::LoadResult::Failed);
        EXPECT_FALSE(store.save("S3", 0.25));
        EXPECT_FALSE(QFile::exists(fresh));
    }
    ASSERT_TRUE(QDir::setCurrent(before));
}

}  // namespace
