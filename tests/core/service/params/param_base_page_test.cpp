// The base configuration page through the base's bootloader, against the virtual two-board
// lidar over a pty in scaled time: read, edit, write, read back; the flash page changes
// exactly in the edited values; no key means nothing is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStringList>
#include <memory>

#include "strict_sim.h"
#include "firmware/firmware_package.h"
#include "lumirak_driver.h"
#include "service/params/param_base_page.h"
#include "service/params/param_page_backup.h"
#include "shell/firmware_settings.h"
#include "startup/startup_settings.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

constexpr double kScale = 0.1;
// 0x7C00 is 31 KiB, so the 1024-byte page runs up to 0x8000, the 32 KiB mark.
constexpr uint32_t kPageOffsetInFlash = 0x7C00;

// Owns the driver and replaces it on each release. drv is null until the first reconnect(), and a
// pointer taken from driver() must not be used after a later release or reconnect.
struct Port : cloudwend::ParamPort {
    std::unique_ptr<lumirak::LumirakDriver> drv;
    std::string name;
    QStringList lines;
    int lastProgress = -1;
    lumirak::LumirakDriver* driver() override { return drv.get(); }
    void logLine(const QString& line) override { lines << line; }
    void progress(int value, int) override { lastProgress = value; }
    // Returns null when the connection fails, but drv then still holds an unconnected driver
    // object.
    lumirak::LumirakDriver* reconnect() override
    {
        releaseDriver();
        return drv->connect(name.c_str(), 230400) == lumirak::ResultOk ? drv.get() : nullptr;
    }
    // Differs from reconnect() in the caller's baud rate and in the last argument, which asks the
    // driver for a bootloader connection.
    lumirak::LumirakDriver* reconnectBootloader(uint32_t baud) override
    {
        releaseDriver();
        return drv->connect(name.c_str(), baud, true) == lumirak::ResultOk ? drv.get() : nullptr;
    }
    void releaseDriver() override
    {
        if (drv) drv->disconnect();
        // A new object, so no state of the old connection carries over into the next one.
        drv = std::make_unique<lumirak::LumirakDriver>();
    }
};

class BasePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = testing_support::tempDir("cloudwend-basepage");
        // Both variables are set before setKey() opens the settings store, because QSettings takes
        // its user paths from the environment.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setKey(true);
        testing_support::setTestTimeScale(kScale);
        lidarsim::SimConfig c;
        // Two boards, because the page under test lies in the flash of the base board.
        c.console.boards = lidarsim::BoardLayout::Two;
        sim = std::make_unique<lidarsim::VirtualLidar>(testing_support::simConfig(c));
        std::string error;
        port.name = home + "/lidar";
        ASSERT_TRUE(sim->startPty(port.name, &error)) << error;
        ASSERT_NE(port.reconnect(), nullptr);
        // Waits up to 2 s (400 times 5 ms) for the 0x65 command to reach the simulator. Resetting
        // the counters sooner could let it arrive afterwards and show up in a test that expects an
        // empty log.
        for (int i = 0; i < 400 && sim->commandCount(0x65) == 0; ++i) usleep(5000);
        sim->resetCounters();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a failed ASSERT in SetUp, when the driver may not have
        // been created yet.
        if (port.drv) port.drv->disconnect();
        sim->stop();
        lumirak::timing::setScale(1.0);
    }
    void setKey(bool on)
    {
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        if (on) {
            s->setValue(firmware::kKeySetting, "00112233445566778899aabbccddeeff");
            s->setValue(firmware::kIvSetting, "0f0e0d0c0b0a09080706050403020100");
        } else {
            // Removes the key and leaves the IV stored, so the missing key alone has to be enough
            // for a refusal.
            s->remove(firmware::kKeySetting);
        }
        // Writes the change out now, so that a store opened later by the code under test finds it.
        s->sync();
    }
    // Looks straight into the simulator's flash, past driver and bootloader, and so gives an
    // independent view of what was written.
    std::vector<uint8_t> flashPage()
    {
        const std::vector<uint8_t> image = sim->flashImage(lidarsim::Board::Base);
        return std::vector<uint8_t>(image.begin() + kPageOffsetInFlash, image.begin() + kPageOffsetInFlash + 1024);
    }
    std::string home;
    std::unique_ptr<lidarsim::VirtualLidar> sim;
    Port port;
};

}  // namespace

TEST_F(BasePage, ReadEditWriteReadBack)
{
    const cloudwend::BasePageResult read = cloudwend::readBasePage(port);
    ASSERT_TRUE(read.ok()) << read.detail.toStdString() << "\n" << port.lines.join("\n").toStdString();
    EXPECT_EQ(port.lastProgress, 1004);
    EXPECT_FALSE(port.drv->isConnected());  // left unconnected
    const std::vector<uint8_t> before = flashPage();
    // The page read over the wire must equal the raw flash byte for byte.
    EXPECT_EQ(read.page, before);
    QMap<QString, QString> values = cloudwend::params::decodeBasePage(read.page);
    EXPECT_EQ(values.value("WorkAD"), "2100");
    EXPECT_EQ(values.value("AutoSPD"), "1");
    EXPECT_EQ(values.value("SerialNUM"), "2024061200000042");

    values["WorkAD"] = "2222";
    values["MotorDIR"] = "1";
    // Encoding starts from the page just read, so bytes that no edited value covers keep their
    // content.
    std::vector<uint8_t> page = read.page;
    QString error;
    ASSERT_TRUE(cloudwend::params::encodeBasePage(values, &page, &error)) << error.toStdString();
    // Reading left the port unconnected, so the write needs a new connection first.
    ASSERT_TRUE(port.reconnect());
    const cloudwend::BasePageResult written = cloudwend::writeBasePage(port, page, QString::fromStdString(home));
    ASSERT_TRUE(written.ok()) << written.detail.toStdString() << "\n" << port.lines.join("\n").toStdString();
    EXPECT_FALSE(port.drv->isConnected());

    // The page landed decrypted, and only the edited words changed.
    const std::vector<uint8_t> after = flashPage();
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) changed.push_back(i);
    // 2100 is 0x0834 and 2222 is 0x08AE: the high byte 0x08 at 977 stays, so WorkAD changes just
    // byte 976. The other changed byte, 996, is MotorDIR.
    EXPECT_EQ(changed, (std::vector<size_t>{976, 996}));  // 2100 -> 2222 fits in the low byte
    EXPECT_EQ(after[976], 2222 & 0xFF);
    EXPECT_EQ(after[977], 2222 >> 8);
    EXPECT_EQ(after[996], 1);
    // The scratch directory is gone.
    EXPECT_TRUE(QDir(QString::fromStdString(home)).entryList({"cloudwend-basepage-*"}, QDir::Dirs).isEmpty());

    ASSERT_TRUE(port.reconnect());
    const cloudwend::BasePageResult back = cloudwend::readBasePage(port);
    ASSERT_TRUE(back.ok()) << back.detail.toStdString();
    // Compares the whole map, so a value that changed without being edited would show up as well.
    EXPECT_EQ(cloudwend::params::decodeBasePage(back.page), values);
}

// The refusal has to come before any traffic: the command log stays empty, so the device is not
// even asked to enter its bootloader.
TEST_F(BasePage, WithoutKeyNothingIsSent)
{
    setKey(false);
    const std::vector<uint8_t> page(1024, 0);
    const cloudwend::BasePageResult r = cloudwend::writeBasePage(port, page, QString::fromStdString(home));
    EXPECT_EQ(r.failure, cloudwend::ParamFailure::NoKey);
    EXPECT_TRUE(sim->commandLog().empty());
}

// The page's backup: none is left after a write that was read back equal; a write the
// composer refuses erases nothing and leaves none; a backup left by a cut job of this unit
// is the page the next write starts from (bytes 0..959 included), and is removed after it.
TEST_F(BasePage, BackupIsTheStartOfTheNextWriteAndGoesAfterTheReadBack)
{
    // The same folder is used to plant a backup and to look for leftovers, so an empty path would
    // make these checks meaningless.
    const QString work = cloudwend::upgradeWorkFolder();
    ASSERT_FALSE(work.isEmpty());
    const QString serial = QStringLiteral("2024061200000042");
    const std::vector<uint8_t> before = flashPage();
    // Makes a composer for the job. It receives the page the write starts from, changes WorkAD and
    // leaves the rest, and returns false with a reason if the value cannot be encoded. The text
    // pointer is captured as it is, which is fine for the literals passed here.
    const auto setWorkAd = [](const char* value) {
        return [value](const std::vector<uint8_t>& start, std::vector<uint8_t>* page, QString* why) {
            QMap<QString, QString> v = cloudwend::params::decodeBasePage(start);
            v["WorkAD"] = QString::fromLatin1(value);
            *page = start;
            return cloudwend::params::encodeBasePage(v, page, why);
        };
    };
    cloudwend::BasePageJob job;
    job.scratchParent = QString::fromStdString(home);
    // Not a number, so encoding fails and the job ends as Refused with the flash unchanged.
    job.compose = setWorkAd("nonsense");
    cloudwend::BasePageResult r = cloudwend::writeBasePage(port, job);
    EXPECT_EQ(r.failure, cloudwend::ParamFailure::Refused);
    EXPECT_EQ(flashPage(), before);
    EXPECT_TRUE(cloudwend::params::pendingPageBackups(work).isEmpty());

    // A cut job of this unit: its backup holds the page as it was, the device an erased page.
    cloudwend::params::PageBackup cut;
    cut.serial = serial;
    cut.before = before;
    // A pattern in the first 960 bytes marks the backup's page. WorkAD at 976 lies beyond it, so
    // the final comparison can tell whether the write started from the backup and not from the
    // device's own page.
    for (size_t i = 0; i < 960; ++i) cut.before[i] = static_cast<uint8_t>(i ^ 0x5A);
    cut.target = cut.before;
    QString error;
    ASSERT_TRUE(cloudwend::params::writePageBackup(work, cut, &error)) << error.toStdString();
    ASSERT_TRUE(port.reconnect());
    job.compose = setWorkAd("2345");
    // Gives the job the same serial as the backup, which ties the two to one unit.
    job.unitSerial = serial;
    r = cloudwend::writeBasePage(port, job);
    ASSERT_TRUE(r.ok()) << r.detail.toStdString() << "\n" << port.lines.join("\n").toStdString();
    EXPECT_TRUE(r.resumed);
    std::vector<uint8_t> expected = cut.before;
    // 2345 is 0x0929, stored low byte first as 0x29 and 0x09. Unlike 2222 above, it differs from
    // 2100 in both bytes.
    expected[976] = 2345 & 0xFF;
    expected[977] = 2345 >> 8;
    // The flash must hold the backup's pattern plus the new WorkAD, and the returned page must
    // agree with it.
    EXPECT_EQ(flashPage(), expected);
    EXPECT_EQ(r.page, expected);
    EXPECT_TRUE(cloudwend::params::pendingPageBackups(work).isEmpty());
}
