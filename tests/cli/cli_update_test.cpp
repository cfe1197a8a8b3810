// `cloudwend-cli update` against an update server on 127.0.0.1 and a temporary install folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "http_test_server.h"
#include "signing.h"
#include "temp_files.h"

namespace {
// The installed programs are shell scripts that print their version whatever arguments they get,
// so asking one for `--version` gives `Cloudwend 6.0` here. Installing the other script changes
// that answer to 7.2.
const QByteArray kOldProgram = "#!/bin/sh\necho 'Cloudwend 6.0'\n";
const QByteArray kNewProgram = "#!/bin/sh\necho 'Cloudwend 7.2'\n";
// Used both as the last part of the download path and as the name handed to the signer with the
// content. The V07R02 in it has to match the newest line of the served update.txt, or the tool
// would ask for a path that has no route.
const QString kName = "Cloudwend_V07R02";

using testing_support::readFile;
using testing_support::writeFile;
}  // namespace

// Runs the real command line tool as a child process and judges it by exit code, merged output and
// the files left in the install folder. The home folder, signing key and server live as long as
// the object, while the install folder is new for each data row. Routes set on the server
// therefore stay until a later row sets them again, so each test function sets the ones it relies
// on.
class CliUpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        QVERIFY(signer_.valid());
        QVERIFY(server_.start());
        keyFile_ = home_.path() + "/update.pem";
        QVERIFY(writeFile(keyFile_, signer_.publicPem()));
    }

    // Qt Test calls this before each data row, not just once per test function, so every row
    // starts with version 6.0 and no backup.
    void init()
    {
        // The new folder is created first, then the previous one is deleted together with its
        // files.
        install_.reset(new QTemporaryDir);
        QVERIFY(writeFile(dir() + "/cloudwend", kOldProgram));
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7755 means
        // rwxr-xr-x. Without the execute bits the tool could not run the program to learn its
        // version.
        QVERIFY(QFile::setPermissions(dir() + "/cloudwend", QFileDevice::Permissions(0x7755)));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no server") << QStringList{"update", "--public-key", "KEY"};
        QTest::newRow("no key") << QStringList{"update", "--server", "SERVER"};
        QTest::newRow("unknown option") << QStringList{"update", "--server", "SERVER", "--public-key", "KEY", "--now"};
        QTest::newRow("not http") << QStringList{"update", "--server", "ftp://x", "--public-key", "KEY"};
        // A key or an install folder that cannot be used counts as a usage error (exit 2), not as
        // a failed update (exit 1).
        QTest::newRow("unreadable key") << QStringList{"update", "--server", "SERVER", "--public-key", "/nonexistent.pem"};
        QTest::newRow("no install folder")
            << QStringList{"update", "--server", "SERVER", "--public-key", "KEY", "--install-dir", "/nonexistent"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        // Swaps the placeholders of the data rows for the running server's URL and the key path.
        // The match is case sensitive, so the option names `--server` and `--public-key` stay as
        // they are.
        args.replaceInStrings("SERVER", server_.url("/u")).replaceInStrings("KEY", keyFile_);
        QCOMPARE(run(args).exitCode, 2);
        QCOMPARE(readFile(dir() + "/cloudwend"), kOldProgram);
    }

    // What the server offers -> exit code, what is installed afterwards, a word of the output.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QByteArray>("signature");  // empty: none on the server
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("says");
        // The signature covers the name and the exact bytes of the 7.2 script. Serving it beside
        // any other content must make the check fail.
        const QByteArray good = signer_.sign(kName, kNewProgram);
        QByteArray tampered = kNewProgram;
        // Same length, different digits: only the signature check can tell this program from the
        // real one, not its size.
        tampered.replace("7.2", "6.6");
        // V06R00 in the list stands for 6.0, the version installed by init(), so even `--yes` has
        // nothing to do.
        QTest::newRow("already latest") << QByteArray("V06R00\r\n") << kNewProgram << good << QStringList{"--yes"} << 0
                                        << false << "is the latest version";
        // Exit 0 with nothing replaced: reporting a newer version is a success by itself and needs
        // no `--yes`.
        QTest::newRow("check only") << QByteArray("V07R02\r\n") << kNewProgram << good << QStringList{"--check-only"}
                                    << 0 << false << "7.2 is available";
        // The answer policy of every command that asks: --yes answers Yes; with neither --yes nor a
        // terminal on standard input (the runs here have /dev/null) the question is printed and the
        // command stops with exit 1 before the step.
        QTest::newRow("question, no terminal") << QByteArray("V07R02\r\n") << kNewProgram << good << QStringList{} << 1
                                               << false << "with V07R02? no (no terminal; use --yes)";
        QTest::newRow("question, --yes") << QByteArray("V07R02\r\n") << kNewProgram << good << QStringList{"--yes"}
                                         << 0 << true << "with V07R02? yes (--yes)";
        // The empty signature becomes a 404 in outcomes(), so this row covers a missing signature,
        // whereas the next one covers a signature that is there but belongs to other bytes.
        QTest::newRow("unsigned") << QByteArray("V07R02\r\n") << kNewProgram << QByteArray() << QStringList{"--yes"} << 1
                                  << false << "signature";
        QTest::newRow("tampered") << QByteArray("V07R02\r\n") << tampered << good << QStringList{"--yes"} << 1 << false
                                  << "does not match";
        QTest::newRow("no list on the server") << QByteArray() << kNewProgram << good << QStringList{"--yes"} << 1
                                               << false << "File Not Found";
        // Two versions separated by a bare newline, where the other rows end in CR LF. The tool
        // has to accept both and pick V07R02 over the older entry.
        QTest::newRow("updated") << QByteArray("V06R00\nV07R02\n") << kNewProgram << good << QStringList{"--yes"} << 0
                                 << true << "backup_cloudwend";
    }
    void outcomes()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, program);
        QFETCH(QByteArray, signature);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(bool, replaced);
        QFETCH(QString, says);
        // An empty value means "not on the server" and is answered with 404, for the list as for
        // the signature below.
        server_.serve("/u/client/update.txt", list, list.isEmpty() ? 404 : 200);
        server_.serve("/u/client/linux/" + kName, program);
        server_.serve("/u/client/linux/" + kName + ".sig", signature, signature.isEmpty() ? 404 : 200);
        // A backup from an earlier update. Afterwards its content tells whether the tool got as
        // far as replacing it: refused rows must leave it alone, a successful one overwrites it
        // with the 6.0 script.
        QVERIFY(writeFile(dir() + "/backup_cloudwend", "previous backup"));

        const Run r = run(QStringList{"update", "--server", server_.url("/u"), "--public-key", keyFile_,
                                      "--install-dir", dir()} + extra);
        // QVERIFY2 instead of QCOMPARE, so that a failure prints what the tool said.
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.output));
        QVERIFY2(r.output.contains(says), qPrintable(r.output));
        const QStringList files = QDir(dir()).entryList(QDir::Files);
        // Comparing the whole listing also catches a leftover download or signature file, in
        // refused and successful rows alike.
        QCOMPARE(files, (QStringList{"backup_cloudwend", "cloudwend"}));
        if (replaced) {
            QCOMPARE(readFile(dir() + "/cloudwend"), kNewProgram);
            QCOMPARE(readFile(dir() + "/backup_cloudwend"), kOldProgram);
            // Starting the installed file directly shows that it is complete and has its execute
            // bit, which a comparison of the bytes would not reveal.
            QProcess started;
            started.start(dir() + "/cloudwend", QStringList());
            QVERIFY(started.waitForFinished(5000));
            QCOMPARE(started.readAllStandardOutput(), QByteArray("Cloudwend 7.2\n"));
            // The installed program now says 7.2: nothing newer on the server.
            const Run again = run(QStringList{"update", "--server", server_.url("/u"), "--public-key", keyFile_,
                                              "--install-dir", dir(), "--yes"});
            QCOMPARE(again.exitCode, 0);
            QVERIFY2(again.output.contains("Cloudwend 7.2 is the latest version"), qPrintable(again.output));
            // A run that finds nothing newer must not renew the backup, otherwise the 6.0 script
            // would be lost to a copy of 7.2.
            QCOMPARE(readFile(dir() + "/backup_cloudwend"), kOldProgram);
        } else {
            QCOMPARE(readFile(dir() + "/cloudwend"), kOldProgram);
            QCOMPARE(readFile(dir() + "/backup_cloudwend"), QByteArray("previous backup"));
        }
    }

    // Redirects that name files of the install folder, and a huge announced body. Refused:
    // exit 1 and the folder exactly as it was (hidden entries included). Accepted: the backup
    // the output names is really there.
    void hostileServer_data()
    {
        // Selects the case of the switch in hostileServer() that changes one of the otherwise good
        // routes.
        QTest::addColumn<int>("scenario");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        // The last part of the redirect target equals a file name in the install folder. A
        // download stored under that name would overwrite the program before its signature was
        // checked.
        QTest::newRow("program redirected to .../r/evil/cloudwend") << 0 << 1 << "does not match";
        QTest::newRow("program redirected to .../libimportant.so") << 1 << 1 << "does not match";
        // The redirected signature is genuine, so the update goes through. What matters is that
        // the signature does not land on `cloudwend`, which would leave the wrong content in the
        // program or its backup.
        QTest::newRow("signature redirected to .../sig/cloudwend")
            << 2 << 0 << "the previous program is kept as DIR/backup_cloudwend";
        // 1 GiB is 1 << 30 = 1073741824, the number the message has to show. The body passed along
        // is the properly signed program, so the announced size is the only reason to refuse.
        QTest::newRow("program announces 1 GiB") << 3 << 1 << "announces 1073741824 bytes";
    }
    void hostileServer()
    {
        QFETCH(int, scenario);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        says.replace("DIR", dir());
        const QString program = "/u/client/linux/" + kName;
        const QByteArray good = signer_.sign(kName, kNewProgram);
        QByteArray tampered = kNewProgram;
        tampered.replace("7.2", "6.6");
        server_.serve("/u/client/update.txt", "V07R02\r\n");
        server_.serve(program, kNewProgram);
        server_.serve(program + ".sig", good);
        switch (scenario) {
        case 0:
            server_.redirect(program, "/r/evil/cloudwend");
            server_.serve("/r/evil/cloudwend", tampered);
            break;
        case 1:
            server_.redirect(program, "/r/libimportant.so");
            server_.serve("/r/libimportant.so", tampered);
            break;
        case 2:
            server_.redirect(program + ".sig", "/sig/cloudwend");
            server_.serve("/sig/cloudwend", good);
            break;
        case 3:
            server_.hugeLength(program, qint64(1) << 30, kNewProgram);
            break;
        }
        QVERIFY(writeFile(dir() + "/backup_cloudwend", "previous backup"));
        QVERIFY(writeFile(dir() + "/libimportant.so", "the library"));
        // In name order, as QDir lists them, because the comparison below is between ordered
        // lists.
        const QStringList all{"backup_cloudwend", "cloudwend", "libimportant.so"};

        const Run r = run({"update", "--server", server_.url("/u"), "--public-key", keyFile_, "--install-dir", dir(),
                           "--yes"});
        // The route of the next row is set afresh; this one's must not linger for the others.
        server_.serve(program, kNewProgram);
        server_.serve(program + ".sig", good);
        // The routes are put back before the first check, since a failing check leaves the
        // function at once and would skip any cleanup after it.
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.output));
        QVERIFY2(r.output.contains(says), qPrintable(r.output));
        QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), all);
        QCOMPARE(readFile(dir() + "/libimportant.so"), QByteArray("the library"));
        // The exit code doubles as the "was replaced" flag: 0 means new program and old one as
        // backup, anything else means both files unchanged.
        QCOMPARE(readFile(dir() + "/cloudwend"), exitCode == 0 ? kNewProgram : kOldProgram);
        QCOMPARE(readFile(dir() + "/backup_cloudwend"), exitCode == 0 ? kOldProgram : QByteArray("previous backup"));
    }

    // An installed program that does not tell its version stops the update (nothing is
    // downloaded) unless --force says to go on; --check-only still reports what is offered.
    void unknownInstalledVersion_data()
    {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("says");
        // Runs without error and prints something, but nothing that can be read as a version.
        const QByteArray silent = "#!/bin/sh\necho hello\n";
        // 9.1 is newer than the 7.2 offered, but says so only after the 5 s the tool waits.
        const QByteArray slow = "#!/bin/sh\nsleep 7\necho 'Cloudwend 9.1'\n";
        QTest::newRow("no version in the answer")
            << silent << true << QStringList{"--yes"} << 1 << false
            << "cannot tell which version is installed: DIR/cloudwend --version did not print";
        QTest::newRow("9.1, answering after 5 s") << slow << true << QStringList{"--yes"} << 1 << false
                                                  << "--version gave no answer within 5 s";
        // The script itself would answer 6.0. Only the missing execute bits keep the tool from
        // learning it.
        QTest::newRow("not executable") << kOldProgram << false << QStringList{"--yes"} << 1 << false
                                        << "is not an executable file (run with --force";
        QTest::newRow("--force") << silent << true << QStringList{"--yes", "--force"} << 0 << true
                                 << "Cloudwend 7.2 is available (installed: unknown)";
        // Needs no `--force`, because nothing is going to be replaced.
        QTest::newRow("--check-only") << silent << true << QStringList{"--check-only"} << 0 << false
                                      << "Cloudwend 7.2 is available (installed: unknown)";
    }
    void unknownInstalledVersion()
    {
        QFETCH(QByteArray, installed);
        QFETCH(bool, executable);
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(bool, replaced);
        QFETCH(QString, says);
        says.replace("DIR", dir());
        server_.serve("/u/client/update.txt", "V06R00\r\nV07R02\r\n");
        server_.serve("/u/client/linux/" + kName, kNewProgram);
        server_.serve("/u/client/linux/" + kName + ".sig", signer_.sign(kName, kNewProgram));
        QVERIFY(writeFile(dir() + "/cloudwend", installed));
        // Set in both cases, since init() has already made a file of this name executable. 0x6644
        // is rw-r--r--.
        QVERIFY(QFile::setPermissions(dir() + "/cloudwend", executable ? QFileDevice::Permissions(0x7755)
                                                                       : QFileDevice::Permissions(0x6644)));
        // The server and its log are shared by all rows, so requests of earlier rows would
        // otherwise count as downloads of this one.
        server_.requestLines.clear();
        const Run r = run(QStringList{"update", "--server", server_.url("/u"), "--public-key", keyFile_,
                                      "--install-dir", dir()} + extra);
        QVERIFY2(r.exitCode == exitCode, qPrintable(r.output));
        QVERIFY2(r.output.contains(says), qPrintable(r.output));
        QCOMPARE(readFile(dir() + "/cloudwend"), replaced ? kNewProgram : installed);
        // The list lies at /u/client/update.txt, outside /client/linux/, so fetching it does not
        // count. Requests for the program and for its signature do.
        const bool programRequested =
            std::any_of(server_.requestLines.begin(), server_.requestLines.end(),
                        [](const QByteArray& l) { return l.contains("/client/linux/"); });
        QCOMPARE(programRequested, replaced);
        // No earlier backup is planted in this test, so one may appear only when the program was
        // replaced.
        const QStringList left = replaced ? QStringList{"backup_cloudwend", "cloudwend"} : QStringList{"cloudwend"};
        QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), left);
    }

private:
    struct Run {
        // Stays -1 when the tool could not be started, did not finish in time or crashed, which no
        // expected exit code equals.
        int exitCode = -1;
        QString output;
    };
    // Valid only after init() has created the folder, and different for every data row.
    QString dir() const { return install_->path(); }
    // Starts the tool, waits for its end and collects the output. A failure to start or finish is
    // reported through the exit code of -1, with empty output, rather than by failing the test
    // here.
    Run run(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables point into the temporary home, so settings of the user running the tests
        // neither influence the tool nor get changed by it.
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
        p.setProcessEnvironment(env);
        // Messages may come on either stream, and the tests search a single text.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardInputFile(QProcess::nullDevice());
        // Connected before start(), so the signal cannot be missed. Its wait() runs the event
        // loop, which lets objects on this thread handle events while the tool runs;
        // QProcess::waitForFinished() would block them.
        QSignalSpy done(&p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        p.start(QStringLiteral(CLOUDWEND_CLI), args);
        Run r;
        if (!p.waitForStarted(5000) || !done.wait(60000)) return r;
        // exitCode() means something only after a normal exit, so a crash is mapped to -1.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromUtf8(p.readAll());
        return r;
    }

    QTemporaryDir home_;
    // Held by pointer because init() replaces it for each row.
    std::unique_ptr<QTemporaryDir> install_;
    TestSigner signer_;
    HttpTestServer server_;
    QString keyFile_;
};

// Creates a QCoreApplication only, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(CliUpdateTest)
#include "cli_update_test.moc"
