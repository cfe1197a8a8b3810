// The second line under a failed connection or save: the cause in words a user can act on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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
