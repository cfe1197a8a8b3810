// The second line under a failed connection or save: the cause in words a user can act on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doctor/connection_cause.h"

TEST(ConnectionCause, NamesWhatTheChannelReported)
{
    const QString port = QStringLiteral("/dev/ttyUSB9");
    const struct {
        const char* channelError;
        const char* expected;  // a piece of the cause
    } cases[] = {
        {"open /dev/ttyUSB9: No such file or directory", "不存在"},
        {"open /dev/ttyUSB9: Permission denied (the user needs to be in the dialout group)", "dialout"},
        {"open /dev/ttyUSB9: exclusive access refused: Device or resource busy", "占用"},
        {"open /dev/ttyUSB9: not a serial device", "不是串口设备"},
        {"tcp: Connection refused", "拒绝"},
        {"tcp: Connection timed out", "没有应答"},
        {"configure /dev/ttyUSB9: Input/output error", "Input/output error"},
    };
    for (const auto& c : cases) {
        const QString cause = cloudwend::connectionFailureCause(c.channelError, port);
        EXPECT_TRUE(cause.contains(QString::fromUtf8(c.expected))) << c.channelError << " -> " << cause.toStdString();
    }
    EXPECT_TRUE(cloudwend::connectionFailureCause("", port).isEmpty());
}

TEST(ConnectionCause, FindsTheProcessHoldingAPort)
{
    QTemporaryDir dir;
    QFile held(dir.filePath("ttyHELD"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    const QStringList holders = cloudwend::processesHolding(held.fileName());
    EXPECT_TRUE(holders.join(' ').contains(QStringLiteral("(pid %1)").arg(::getpid()))) << holders.join(' ').toStdString();
    const QString cause = cloudwend::connectionFailureCause(
        "open " + held.fileName().toStdString() + ": exclusive access refused: Device or resource busy", held.fileName());
    EXPECT_TRUE(cause.contains(QStringLiteral("pid %1").arg(::getpid()))) << cause.toStdString();
}

TEST(ConnectionCause, LeavesOutTheDeviceEndOfAPty)
{
    // The virtual lidar holds a pty's master and may hold its slave too: it is the device
    // end of the line, not a program that took the port. A process that holds only the
    // slave is named.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString slave = QString::fromLatin1(ptsname(master));
    const int own = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);
    const QString busy = "open " + slave + ": exclusive access refused: Device or resource busy";
    EXPECT_TRUE(cloudwend::processesHolding(slave).isEmpty()) << cloudwend::processesHolding(slave).join(' ').toStdString();
    EXPECT_FALSE(cloudwend::connectionFailureCause(busy.toStdString(), slave).contains(QStringLiteral("pid")));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(master);
        const int fd = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(fd >= 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const QString cause = cloudwend::connectionFailureCause(busy.toStdString(), slave);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(cause.contains(QStringLiteral("pid %1").arg(child))) << cause.toStdString();
    EXPECT_FALSE(cause.contains(QStringLiteral("pid %1").arg(::getpid()))) << cause.toStdString();
    ::close(own);
    ::close(master);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ConnectionCause, SaysWhyAFileCannotBeWritten)
{
    QTemporaryDir dir;
    EXPECT_TRUE(cloudwend::fileWriteFailureCause(dir.filePath("missing/scan.txt"), QString()).contains("不存在"));
    if (::geteuid() != 0) {  // root writes anywhere
        QDir(dir.path()).mkdir("locked");
        QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_TRUE(cloudwend::fileWriteFailureCause(dir.filePath("locked/scan.txt"), QString()).contains("没有权限"));
    }
}

// A port that opened but gave no answer: another program holding the node is named with the
// advice to close it first (this program, which holds the port itself, is not); with no
// competitor the cause is a lidar that does not answer; a network address gets its own words.
TEST(ConnectionCause, SilentLidarNamesTheOtherHolderOrTheSilence)
{
    QTemporaryDir dir;
    QFile own(dir.filePath("ttySILENT"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    const QString alone = cloudwend::silentLidarCause(own.fileName(), false);
    EXPECT_TRUE(alone.contains(QStringLiteral("雷达没有应答"))) << alone.toStdString();
    EXPECT_FALSE(alone.contains(QStringLiteral("pid"))) << alone.toStdString();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(own.fileName().toLocal8Bit().constData(), O_RDONLY);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(fd >= 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const QString held = cloudwend::silentLidarCause(own.fileName(), false);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(held.contains(QStringLiteral("pid %1").arg(child))) << held.toStdString();
    EXPECT_FALSE(held.contains(QStringLiteral("pid %1").arg(::getpid()))) << held.toStdString();
    EXPECT_TRUE(held.contains(QStringLiteral("请先关闭该程序"))) << held.toStdString();

    EXPECT_TRUE(cloudwend::silentLidarCause(QStringLiteral("192.168.1.200"), true).contains(QStringLiteral("192.168.1.200")));
}
