// Crash handler and launch options.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/crash_handler.h"
#include "startup/launch_options.h"

namespace {

// Crashes real child processes to see what the crash handler leaves behind, and checks dump names
// and launch options with tables. crashChild forks, moves the child into a temporary folder,
// installs the handler and crashes; the parent then reads the wait status and the files in that
// folder. The teardown callbacks run in the dying child, whose memory the parent cannot see, so
// they report through a file. Each _data slot fills the rows that Qt Test feeds to the slot of the
// same name.
void markTeardown()
{
    const int fd = ::open("teardown-ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
}

// Leaves its mark before it blocks, so the test can tell a teardown that ran and hung from one
// that was never called. The loop is needed because pause returns after a handled signal.
void hangInTeardown()
{
    markTeardown();
    for (;;) ::pause();
}

enum class Crash { NullWrite, Abort };

// A real invalid write. The undefined-behaviour checker is kept out of it so that the
// sanitizer builds crash into the handler like any other build.
__attribute__((noinline, no_sanitize("undefined"))) void writeThroughNull()
{
    // The pointer is volatile, so the compiler has to load it and cannot assume it is null; the
    // target is volatile, so the store cannot be dropped.
    volatile int* volatile p = nullptr;
    *p = 1;
}

// Runs a child that installs the handler in `dir` and crashes; returns its wait status.
int crashChild(const QString& dir, const QString& reportProgram, void (*teardown)(), Crash how)
{
    const QByteArray path = dir.toLocal8Bit();
    const std::string program = reportProgram.toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 100, 101 and 102 mean a failed chdir, a refused install and a crash that did
        // not happen. _exit skips the atexit handlers and stdio buffers inherited from the parent.
        // A normal exit then fails the callers' WIFSIGNALED check.
        if (::chdir(path.constData()) != 0) _exit(100);
        cloudwend::crash::Options o;
        o.reportProgram = program;
        o.teardown = teardown;
        if (!cloudwend::crash::install(o)) _exit(101);
        if (how == Crash::Abort) std::abort();
        writeThroughNull();
        _exit(102);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

QStringList dumps(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.dmp")}, QDir::Files);
}

}  // namespace

class ShellCoreTest : public QObject {
    Q_OBJECT
private slots:
    void dumpName_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("name");
        QTest::newRow("midnight") << 0 << 0 << "00:00:00:000.dmp";
        // 3723 s is 3600 + 120 + 3, so 01:02:03, and 45 ms is padded to three digits.
        QTest::newRow("mixed") << 3723 << 45 << "01:02:03:045.dmp";
        QTest::newRow("last") << 86399 << 999 << "23:59:59:999.dmp";
    }
    void dumpName()
    {
        QFETCH(int, seconds);
        QFETCH(int, ms);
        QFETCH(QString, name);
        char out[32];
        cloudwend::crash::formatDumpName(seconds, ms, out);
        QCOMPARE(QString::fromLatin1(out), name);
    }

    void crashWritesDumpStartsReportAndTearsDown_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reportArgs");
        // The first value after the switch is the signal number in hexadecimal: SIGSEGV is 11 and
        // shows as b, SIGABRT is 6.
        QTest::newRow("segfault") << int(Crash::NullWrite) << SIGSEGV << "--crash-report b 0";
        QTest::newRow("abort") << int(Crash::Abort) << SIGABRT << "--crash-report 6 0";
    }
    void crashWritesDumpStartsReportAndTearsDown()
    {
        QFETCH(int, how);
        QFETCH(int, signal);
        QFETCH(QString, reportArgs);
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report.sh"));
        const QString out = dir.filePath(QStringLiteral("report-args"));
        {
            // The inner scope closes the script before the child starts. Linux refuses to execute
            // a file that is still open for writing, and buffered text might not have reached the
            // disk.
            QFile f(report);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(out).toUtf8());
        }
        QFile::setPermissions(report, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const int status = crashChild(dir.path(), report, &markTeardown, Crash(how));
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);

        const QStringList found = dumps(dir.path());
        QCOMPARE(found.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\.dmp$")).match(found[0]).hasMatch(),
                 qPrintable(found[0]));
        QFile dump(dir.filePath(found[0]));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(dump.readAll());
        QVERIFY2(text.contains(QStringLiteral("signal: %1 (").arg(signal)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("address: 0x0\n")));
        QVERIFY(text.contains(QStringLiteral("backtrace:\n")));
        QVERIFY(text.count(QLatin1Char('\n')) > 6);  // some frames

        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("teardown-ran"))));
        // The report program is not a process this test can wait for, so its output is polled for
        // up to 10 s. Size is tested instead of existence because the shell creates the file
        // before echo writes to it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() > 0, 10000);
        QFile args(out);
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(args.readAll()).trimmed(), reportArgs);
    }

    void hangingTeardownIsBounded()
    {
        QTemporaryDir dir;
        const int status = crashChild(dir.path(), QString(), &hangInTeardown, Crash::NullWrite);
        QVERIFY(WIFSIGNALED(status));
        // Death by SIGALRM instead of SIGSEGV shows that an alarm ended the stuck teardown. The
        // dump must exist all the same.
        QCOMPARE(WTERMSIG(status), SIGALRM);
        QCOMPARE(dumps(dir.path()).size(), 1);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("teardown-ran"))));
    }

    void launchOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("failed");
        QTest::newRow("none") << QStringList{"cloudwend"} << "" << "" << 0 << false;
        QTest::newRow("spaced") << QStringList{"cloudwend", "--port", "/tmp/lidar", "--model", "K7"} << "/tmp/lidar"
                                << "K7" << 0 << false;
        QTest::newRow("inline") << QStringList{"cloudwend", "--port=127.0.0.1:8089", "--model=N7Max", "--baud=153600"}
                                << "127.0.0.1:8089" << "N7Max" << 153600 << false;
        // The parser has to pass over --v=2 without an error and without losing the --port that
        // follows it.
        QTest::newRow("logging switches left alone")
            << QStringList{"cloudwend", "--v=2", "--port", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << "" << 0 << false;
        QTest::newRow("missing value") << QStringList{"cloudwend", "--port"} << "" << "" << 0 << true;
        QTest::newRow("bad baud") << QStringList{"cloudwend", "--baud", "fast"} << "" << "" << 0 << true;
    }
    void launchOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, port);
        QFETCH(QString, model);
        QFETCH(int, baud);
        QFETCH(bool, failed);
        const cloudwend::LaunchOptions o = cloudwend::parseLaunchOptions(args);
        QCOMPARE(o.port, port);
        QCOMPARE(o.model, model);
        QCOMPARE(o.baud, baud);
        QCOMPARE(!o.error.isEmpty(), failed);
    }
};

QTEST_GUILESS_MAIN(ShellCoreTest)
#include "shell_core_test.moc"
