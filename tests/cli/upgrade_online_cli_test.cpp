// cloudwend-cli upgrade --online against a local HTTP server and lidarsim processes: the
// device's version decides what the list offers, the packages are downloaded and checked, and
// the unit is upgraded from 2.40 to 2.41 and verified. A truncated package and a device of
// another model than the one chosen are refused before anything is flashed.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "http_test_server.h"
#include "sim_process.h"
#include "temp_files.h"

namespace {
// The key goes on the first line of the key file and the IV on the second. Sealing and upgrading
// are both given that same file, so a package made here can be opened by the tool under test.
const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";

struct Run {
    // Stays -1 when the tool cannot be started or crashes, so neither an expected 0 nor an
    // expected 1 can match by accident.
    int code = -1;
    QString out, err;
};
}  // namespace

// initTestCase runs once before the tests, so the key file, the packages and the server are shared
// by them. Each simulated unit gets its own link and state folder under dir_, which keeps flashed
// images from leaking between tests.
class UpgradeOnlineCliTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(server_.start());
        keyFile_ = dir_.path() + "/key.txt";
        QVERIFY(testing_support::writeFile(keyFile_, QByteArray(kKeyHex) + "\n" + kIvHex + "\n"));
        for (const QString model : {"K7", "N7"}) {
            // With the unit at 2.40, the R39 entry is older and only R41 is newer. No package is
            // served for R39, so the tool must choose R41 by itself.
            server_.serve("/fw/" + model + "/update.txt", "H01V02R39\r\nH01V02R41\r\n");
            servePackage(model, "M", "module", "2.41");
            // K7 has a second board, so its upgrade needs a base package next to the module one;
            // N7 is served with a module package only.
            if (model == "K7") servePackage(model, "P", "base", "2.41");
        }
    }

    void upgradesFrom240To241()
    {
        const QString state = dir_.path() + "/state-k7", link = dir_.path() + "/tty-k7";
        // The simulator lives until the end of the test, so all three tool runs below talk to the
        // same unit and see what the earlier ones left.
        testing_support::SimProcess sim(LIDARSIM, {"--model", "K7", "--pty", link.toStdString(), "--state-dir",
                                                   state.toStdString(), "--firmware", "2.40"});
        const Run r = cli({"upgrade", "--port", link, "--model", "K7", "--online", "--server", server_.url("/fw"),
                           "--key-file", keyFile_, "--yes"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The same release appears in three spellings: H01V02R41 in the list and file names,
        // v2.4.1 in this message and 2.41 in the info output.
        QVERIFY2(r.out.contains("Downloading v2.4.1 (H01V02R41)"), qPrintable(r.out));
        QVERIFY2(r.out.contains("upgrade verified: base flashed, module flashed"), qPrintable(r.out));
        // A separate run asks the device itself, so the result does not rest on what the upgrade
        // said about its own success.
        const Run info = cli({"info", "--port", link, "--model", "K7"});
        QVERIFY2(info.out.contains("firmware:        2.41"), qPrintable(info.out + info.err));
        // Now nothing newer is listed.
        const Run again = cli({"upgrade", "--port", link, "--model", "K7", "--online", "--server",
                               server_.url("/fw"), "--key-file", keyFile_, "--yes"});
        // Having nothing to install counts as success, not as an error.
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains("The current firmware is already the latest version"), qPrintable(again.out));
    }

    void refusedBeforeAnythingIsFlashed_data()
    {
        QTest::addColumn<QString>("simModel");
        QTest::addColumn<QString>("chosenModel");
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("truncated package") << "N7" << "N7" << true << "is refused";
        QTest::newRow("a device of another model") << "K7" << "N7" << false << "reports the model K7";
        QTest::newRow("a version the server does not offer") << "N7" << "N7" << false << "offers no version v9.9.9";
    }
    void refusedBeforeAnythingIsFlashed()
    {
        QFETCH(QString, simModel);
        QFETCH(QString, chosenModel);
        QFETCH(bool, truncate);
        QFETCH(QString, expected);
        // The counter gives each data row fresh paths, such as /state-r1 and /tty-r1 for the
        // first.
        const QString tag = QString::number(++runs_);
        const QString state = dir_.path() + "/state-r" + tag, link = dir_.path() + "/tty-r" + tag;
        if (truncate) {
            const QByteArray whole = testing_support::readFile(dir_.path() + "/N7-M-H01V02R41.lumirak");
            // Only the served copy loses its last 4096 bytes; the file on disk stays whole. This
            // must happen before the tool runs.
            server_.serve("/fw/N7/N7-M-H01V02R41.lumirak", whole.left(whole.size() - 4096));
        }
        {
            testing_support::SimProcess sim(LIDARSIM, {"--model", simModel.toStdString(), "--pty", link.toStdString(),
                                                       "--state-dir", state.toStdString(), "--firmware", "2.40"});
            // Both images are read once the simulator is up but before the tool runs, so the
            // comparisons at the end show whether anything was written.
            const QByteArray module = testing_support::readFile(state + "/module.bin");
            const QByteArray base = testing_support::readFile(state + "/base.bin");
            QStringList args = {"upgrade", "--port", link, "--model", chosenModel, "--online", "--server",
                                server_.url("/fw"), "--key-file", keyFile_, "--yes"};
            // The expected text also selects the case: only the row that mentions v9.9.9 asks for
            // an explicit version.
            if (expected.contains("v9.9.9")) args << "--version" << "v9.9.9";
            const Run r = cli(args);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(expected), qPrintable(r.err));
            QCOMPARE(testing_support::readFile(state + "/module.bin"), module);
            QCOMPARE(testing_support::readFile(state + "/base.bin"), base);
        }
        // The server is shared with the rows that follow, so the full package is made and served
        // again under the same path.
        if (truncate) servePackage("N7", "M", "module", "2.41");
    }

private:
    // Makes an image stamped with the version, seals it and serves the result. The file name is
    // fixed to R41 and the version sets only the stamp: K7, P, base, 2.41 gives
    // /fw/K7/K7-P-H01V02R41.lumirak. The key file must already exist.
    void servePackage(const QString& model, const QString& part, const QString& board, const QString& version)
    {
        const QString name = model + "-" + part + "-H01V02R41.lumirak";
        const QString image = dir_.path() + "/" + name + ".bin";
        QProcess make;
        make.start(LIDARSIM, {"--make-image", version, "--board", board, "--out", image});
        QVERIFY(make.waitForFinished(10000) && make.exitCode() == 0);
        const Run r = cli({"package", "seal", "--image", image, "--words", "1,2,0x01000000", "--out",
                           dir_.path() + "/" + name, "--key-file", keyFile_});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        server_.serve("/fw/" + model + "/" + name, testing_support::readFile(dir_.path() + "/" + name));
    }

    // Runs the tool while this process keeps serving HTTP.
    Run cli(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CLOUDWEND_TIME_SCALE", "0.2");
        // Home, data and configuration folders all point into the temporary folder, so the tool
        // neither reads nor changes the files of the user running the tests.
        env.insert("HOME", dir_.path());
        env.insert("XDG_DATA_HOME", dir_.path() + "/data");
        env.insert("XDG_CONFIG_HOME", dir_.path());
        p.setProcessEnvironment(env);
        p.start(CLOUDWEND_CLI, args);
        Run r;
        if (!p.waitForStarted(5000)) return r;
        QElapsedTimer t;
        // QTest::qWait runs the event loop between checks, which lets the server in this process
        // answer the tool's requests. A plain waitForFinished would block here while the tool
        // waits for its download.
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 240000) QTest::qWait(20);
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QTemporaryDir dir_;
    HttpTestServer server_;
    QString keyFile_;
    int runs_ = 0;
};

// Creates a QCoreApplication, which provides the event loop without needing a display.
QTEST_GUILESS_MAIN(UpgradeOnlineCliTest)
#include "upgrade_online_cli_test.moc"
