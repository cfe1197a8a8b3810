// The downloader against a real HTTP server on 127.0.0.1: texts and files, redirects, errors,
// cancel, bodies cut short, stalls, size and time limits, where a body is kept until it is
// complete, and the proxy of the update settings.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "update/download_proxy.h"
#include "update/file_download.h"
#include "http_test_server.h"
#include "temp_files.h"

using cloudwend::DownloadProxySettings;
using testing_support::readFile;
using testing_support::writeFile;

namespace {
// Exactly one of "finished" and "errors" is expected to be filled. If both stay empty, the time
// limit ran out before the downloader reported anything.
struct Result {
    bool finished = false;
    QString remoteFile;
    QString local;  // file name (mode 1) or text (mode 0)
    QStringList errors;
    qint64 elapsedMs = 0;
};

// Runs one download to its end (finished or error), at most limitMs.
Result run(QGCFileDownload& d, const QString& url, int limitMs = 10000)
{
    Result r;
    QEventLoop loop;
    // The handlers write into r and quit the loop by reference, so they must not outlive this
    // call; the disconnects at the end see to that.
    QMetaObject::Connection a = QObject::connect(&d, &QGCFileDownload::downloadFinished, [&](QString f, QString l) {
        r.finished = true;
        r.remoteFile = f;
        r.local = l;
        loop.quit();
    });
    QMetaObject::Connection b = QObject::connect(&d, &QGCFileDownload::error, [&](QString m) {
        // Errors are collected in a list and not overwritten, so tests can insist that a failed
        // download reports exactly one.
        r.errors << m;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    if (d.download(url)) {
        // Ends the wait but not the download: after the limit d may still be busy. Naming the loop
        // as context cancels the timer if the loop is destroyed first.
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        // Stands in for a signal when download() returns false, so callers can treat an immediate
        // refusal like any other error.
        r.errors << QStringLiteral("download refused");
    }
    r.elapsedMs = clock.elapsed();
    // The same downloader can go through run() several times. A leftover connection would write
    // into a Result and an event loop that no longer exist.
    QObject::disconnect(a);
    QObject::disconnect(b);
    // Gives events already queued by the end of the download a turn before the caller looks at
    // busy() or at the folder.
    QCoreApplication::processEvents();
    return r;
}
}  // namespace

// The server's routes are set once in initTestCase and shared, while each test builds its own
// downloader and, where files are involved, its own temporary folder. A proxy test uses a second
// server of its own.
class FileDownloadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        // Set before the tests create settings or downloaders, so that stored proxy settings are
        // read from and written to the temporary home.
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server_.start());
        server_.serve("/list.txt", "V06R00\r\nV07R02\r\n");
        // The length is given because the plain constructor would stop at the zero byte: 6
        // letters, the zero and 5 letters make 12.
        server_.serve("/zero.txt", QByteArray("before\0after", 12));
        server_.serve("/tool_V07R02.exe", "program bytes");
        server_.redirect("/moved", "/list.txt");
        // Goes to /moved, which redirects again to /list.txt. This makes two hops, the first
        // through an absolute address and status 301.
        server_.redirect("/moved-twice", server_.url("/moved").toUtf8(), 301);
        server_.redirect("/loop", "/loop");
        // A redirect that leaves HTTP for a local file. It has to be refused, or a server could
        // make the downloader read from the machine it runs on.
        server_.redirect("/to-file", "file:///etc/hostname");
        server_.serve("/broken", "oops", 500);
        HttpTestServer::Route cut;
        cut.kind = HttpTestServer::Kind::CutShort;
        cut.body = QByteArray(64 * 1024, 'x');
        server_.route("/cut", cut);
        HttpTestServer::Route stall;
        stall.kind = HttpTestServer::Kind::Stall;
        stall.body = QByteArray(1000, 'y');
        server_.route("/stall", stall);

        // Redirects that name files of the folder the download goes to.
        server_.serve("/r/evil/cloudwend", "evil body");
        server_.serve("/r/libimportant.so", "lib body");
        server_.serve("/r/dir/", "dir body");
        // The last parts of the targets match files that the test puts in the download folder. The
        // third target ends in a slash and so offers no file name at all.
        server_.redirect("/get/a.bin", "/r/evil/cloudwend");
        server_.redirect("/get/b.bin", server_.url("/r/libimportant.so").toUtf8());
        server_.redirect("/get/c.bin", "/r/dir/");

        server_.hugeLength("/huge", qint64(1) << 30);
        server_.slow("/endless", HttpTestServer::Kind::EndlessChunked, QByteArray());
        // 100 bytes at 200 ms each would take about 20 s, far beyond the 1 s deadline used with
        // it.
        server_.slow("/trickle", HttpTestServer::Kind::Trickle, QByteArray(100, 't'), 200);
        // Exactly 4096 bytes, to test both sides of the size limit.
        server_.serve("/exact", QByteArray(4096, 'e'));
    }

    // Text mode: what each address ends in.
    void textOutcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");   // expected text when it finishes
        QTest::addColumn<QString>("error");  // expected start of the error text otherwise
        QTest::newRow("plain list") << "/list.txt" << "V06R00\r\nV07R02\r\n" << "";
        QTest::newRow("text ends at a zero byte") << "/zero.txt" << "before" << "";
        QTest::newRow("redirect") << "/moved" << "V06R00\r\nV07R02\r\n" << "";
        QTest::newRow("two redirects, absolute") << "/moved-twice" << "V06R00\r\nV07R02\r\n" << "";
        QTest::newRow("404") << "/nothing-here" << "" << "Error: File Not Found";
        // The server answers 500, but the message holds Qt's own error number:
        // QNetworkReply::InternalServerError has the value 401. It is not the HTTP status 401.
        QTest::newRow("500") << "/broken" << "" << "Error during download. Error: 401";
        QTest::newRow("redirect loop") << "/loop" << "" << "Too many redirects";
        QTest::newRow("redirect to a local file") << "/to-file" << "" << "Redirect refused";
        QTest::newRow("body cut short") << "/cut" << "" << "";
    }
    void textOutcomes()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kReturnText);
        const Result r = run(d, server_.url(path));
        if (!text.isEmpty()) {
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join('|')));
            QVERIFY(r.finished);
            QCOMPARE(r.local, text);
            // After redirects the first address is still the one reported.
            QCOMPARE(r.remoteFile, server_.url(path));
        } else {
            QVERIFY(!r.finished);
            // One failure gives one error signal; a second would make a caller handle the same end
            // twice.
            QCOMPARE(r.errors.size(), 1);
            if (!error.isEmpty()) QVERIFY2(r.errors.first().startsWith(error), qPrintable(r.errors.first()));
        }
        // Holds on both paths: success and failure alike must leave the downloader ready for
        // another request.
        QVERIFY(!d.busy());
    }

    void fileModeCutsTheQueryAndSavesIntoTheChosenFolder()
    {
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        // The query belongs to the address but not to the file name: the reported address keeps
        // "?x=1", while the file is saved as tool_V07R02.exe.
        const QString url = server_.url("/tool_V07R02.exe?x=1");
        const Result r = run(d, url);
        QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
        QCOMPARE(r.remoteFile, url);
        QCOMPARE(r.local, dir.path() + "/tool_V07R02.exe");
        QFile f(r.local);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("program bytes"));
    }

    // The local file is named after the address requested; where the server redirects to names
    // nothing here. The folder's other files stay as they were.
    void theLocalNameIsTheRequestedOne_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("redirect to .../r/evil/cloudwend") << "/get/a.bin" << QByteArray("evil body");
        QTest::newRow("redirect to .../libimportant.so") << "/get/b.bin" << QByteArray("lib body");
        QTest::newRow("redirect to a folder address") << "/get/c.bin" << QByteArray("dir body");
    }
    void theLocalNameIsTheRequestedOne()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QTemporaryDir dir;
        // These two names equal the last parts of the redirect targets, so a file named after the
        // final address would overwrite one of them.
        QVERIFY(writeFile(dir.path() + "/cloudwend", "the program"));
        QVERIFY(writeFile(dir.path() + "/libimportant.so", "the library"));
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        const Result r = run(d, server_.url(path));
        QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
        // The part after the last slash, for example "a.bin" from "/get/a.bin".
        const QString name = path.section('/', -1);
        QCOMPARE(r.local, dir.path() + "/" + name);
        QCOMPARE(readFile(r.local), body);
        QCOMPARE(readFile(dir.path() + "/cloudwend"), QByteArray("the program"));
        QCOMPARE(readFile(dir.path() + "/libimportant.so"), QByteArray("the library"));
        // An exact listing, hidden entries included, so a staging folder left behind would fail
        // the test too. QDir sorts by name, and a.bin, b.bin and c.bin all come before cloudwend.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{name, "cloudwend", "libimportant.so"}));
    }

    // A link planted at the download name is replaced by the downloaded file, not written
    // through; a link planted at the staging folder's name stops the download.
    void plantedLinksAreNotFollowed()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString victim = outside.path() + "/victim";
        QVERIFY(writeFile(victim, "keep me"));
        const QString local = dir.path() + "/tool_V07R02.exe";
        // The link stands where the finished file belongs. Opening that path for writing would go
        // through to the victim.
        QVERIFY(QFile::link(victim, local));
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        const Result r = run(d, server_.url("/tool_V07R02.exe"));
        QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(local).isSymLink());
        QCOMPARE(readFile(local), QByteArray("program bytes"));
        // The mask covers the group and others digits, which must be empty in the finished file
        // and not just while it is staged.
        QCOMPARE(QFile::permissions(local) & 0x0077, QFileDevice::Permissions());  // nobody else's
        QVERIFY(!QFileInfo::exists(dir.path() + "/" + QGCFileDownload::kStagingFolderName));

        // Clears the first result, so that the later check for a missing local file speaks about
        // the second download alone.
        QVERIFY(QFile::remove(local));
        // The link points to a real, writable folder, so a download that followed it would succeed
        // and leave its body outside.
        QVERIFY(QFile::link(outside.path(), dir.path() + "/" + QGCFileDownload::kStagingFolderName));
        const Result refused = run(d, server_.url("/tool_V07R02.exe"));
        QVERIFY(!refused.finished);
        QCOMPARE(refused.errors.size(), 1);
        // The message names the file the caller asked for, not the staging folder where the
        // problem lies.
        QVERIFY2(refused.errors.first().startsWith("Could not save downloaded file to " + local), qPrintable(refused.errors.first()));
        // The victim is still the only entry: no body was staged through the link.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"victim"});
        QVERIFY(!QFileInfo::exists(local));
        QVERIFY(!d.busy());
    }

    // While the body arrives it lies in a folder only the owner can enter, in a file only the
    // owner can read; nothing exists under the download name yet. Cancelling removes both.
    void theBodyWaitsInAPrivateFolderUntilComplete()
    {
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        const QString staging = dir.path() + "/" + QGCFileDownload::kStagingFolderName;
        bool seen = false;
        QStringList staged;
        QFileDevice::Permissions folderMode, fileMode;
        // Starts as true, so the later check can pass only if the progress handler ran and looked.
        bool finalNameExists = true;
        QObject::connect(&d, &QGCFileDownload::downloadProgress, &d, [&](qint64 curr, qint64) {
            // Acts once, on the first progress report with bytes in it. By then part of the body
            // has arrived and the stalled server has not let it complete, so the staged state can
            // be looked at.
            if (curr <= 0 || seen) return;
            seen = true;
            finalNameExists = QFileInfo::exists(dir.path() + "/stall");
            folderMode = QFile::permissions(staging);
            staged = QDir(staging).entryList(QDir::Files | QDir::Hidden);
            if (!staged.isEmpty()) fileMode = QFile::permissions(staging + "/" + staged.first());
            // Cancels after everything has been recorded, since cancelling removes the folder and
            // file being examined. It also ends run() through the error signal.
            d.cancel();
        });
        const Result r = run(d, server_.url("/stall"));
        // Without this, the permission values below could be the unset defaults and not something
        // read from disk.
        QVERIFY(seen);
        QVERIFY(!r.finished);
        QVERIFY(!finalNameExists);
        // Read, write and enter for the owner and nothing for anyone else, which is mode 0700. The
        // file's set lacks the execute bits, which makes it 0600.
        QCOMPARE(folderMode & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(staged.size(), 1);
        // The staged name is the requested name, a dot and a further part, so it differs from the
        // final name.
        QVERIFY2(staged.first().startsWith("stall."), qPrintable(staged.first()));
        QCOMPARE(fileMode & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                        QFileDevice::WriteUser);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // Size and time limits: what the server announces or sends beyond the limit, and a body that
    // trickles in just fast enough to dodge the stall limit, end the download with a message and
    // leave nothing behind. maxBytes -1: the downloader's own limits.
    void limits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<QString>("error");  // empty: finishes
        const int file = QGCFileDownload::kSaveToFile;
        const int text = QGCFileDownload::kReturnText;
        const QString announced = "Download refused: the server announces";
        const QString more = "Download refused: more than";
        // With -1 the test does not call setLimits, so the 0 in the deadline column is not used.
        QTest::newRow("1 GiB announced, default limits") << "/huge" << file << qint64(-1) << 0 << announced;
        QTest::newRow("1 GiB announced, list") << "/huge" << text << QGCFileDownload::kMaxListBytes
                                               << QGCFileDownload::kSmallFileDeadlineMs << announced;
        QTest::newRow("1 GiB announced, program") << "/huge" << file << QGCFileDownload::kMaxProgramBytes
                                                  << QGCFileDownload::kProgramDeadlineMs << announced;
        QTest::newRow("endless chunked, file") << "/endless" << file << qint64(256 * 1024) << 60000 << more;
        QTest::newRow("endless chunked, list") << "/endless" << text << QGCFileDownload::kMaxListBytes
                                               << QGCFileDownload::kSmallFileDeadlineMs << more;
        // Neither size nor silence ends this one: the whole body is 100 bytes against a limit of
        // 1024, and a byte arrives every 200 ms. The deadline of 1000 ms does, and shows in the
        // message as 1 s.
        QTest::newRow("a byte every 200 ms") << "/trickle" << file << qint64(1024) << 1000
                                             << "Download timed out: not complete after 1 s";
        // The limit is inclusive: 4096 bytes pass a limit of 4096. With 4095 the announced length
        // is already too large, so the next row is refused before the body is taken.
        QTest::newRow("exactly the limit") << "/exact" << file << qint64(4096) << 60000 << "";
        QTest::newRow("one byte over") << "/exact" << file << qint64(4095) << 60000 << announced;
    }
    void limits()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(qint64, maxBytes);
        QFETCH(int, deadlineMs);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(mode);
        d.setDownloadDirectory(dir.path());
        if (maxBytes >= 0) d.setLimits({maxBytes, deadlineMs});
        // run() waits 10 s at most. The rows with a 60 s deadline must therefore end through the
        // size check or by finishing; otherwise no error would be recorded and the count below
        // would fail.
        const Result r = run(d, server_.url(path), 10000);
        QVERIFY(!d.busy());
        // Listed in text mode as well, where the download folder must stay empty too.
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (error.isEmpty()) {
            QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
            QCOMPARE(readFile(r.local).size(), 4096);
            QCOMPARE(left, QStringList{"exact"});
            return;
        }
        QVERIFY(!r.finished);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().startsWith(error), qPrintable(r.errors.first()));
        QCOMPARE(left, QStringList());
    }

    void aBodyCutShortLeavesNoFile()
    {
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        // The connection ends before the whole body has arrived. The part received must not appear
        // under the final name, where it could be taken for a complete file.
        const Result r = run(d, server_.url("/cut"));
        QVERIFY(!r.finished);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(!QFile::exists(dir.path() + "/cut"));
    }

    void aStallingServerEndsInBoundedTimeWithAMessage()
    {
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        d.setStallTimeoutMs(500);
        // The test allows 20 s but requires an end within 10 s. The 500 ms stall limit is what
        // must end it, not the time limit of run().
        const Result r = run(d, server_.url("/stall"), 20000);
        QVERIFY(!r.finished);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().startsWith("Download timed out"), qPrintable(r.errors.first()));
        QVERIFY2(r.elapsedMs < 10000, qPrintable(QString::number(r.elapsedMs)));
        QVERIFY(!QFile::exists(dir.path() + "/stall"));
        QVERIFY(!d.busy());
    }

    void cancelMidBody()
    {
        QTemporaryDir dir;
        QGCFileDownload d;
        d.setMode(QGCFileDownload::kSaveToFile);
        d.setDownloadDirectory(dir.path());
        QObject::connect(&d, &QGCFileDownload::downloadProgress, &d, [&d](qint64 curr, qint64) {
            // Cancels from inside the downloader's own signal, so cancel() has to cope with being
            // called while the downloader is still handling received data.
            if (curr > 0) d.cancel();
        });
        const Result r = run(d, server_.url("/stall"));
        QVERIFY(!r.finished);
        // Compares the whole list: cancelling gives this one error, with no network error
        // following from the aborted connection.
        QCOMPARE(r.errors, QStringList{"Download cancelled"});
        QVERIFY(!d.busy());
        QVERIFY(!QFile::exists(dir.path() + "/stall"));
        // The downloader takes the next request.
        d.setMode(QGCFileDownload::kReturnText);
        QVERIFY(run(d, server_.url("/list.txt")).finished);
    }

    void cancelWhileIdleDoesNothing()
    {
        QGCFileDownload d;
        QSignalSpy errors(&d, &QGCFileDownload::error);
        QSignalSpy done(&d, &QGCFileDownload::downloadFinished);
        d.cancel();
        // Lets queued signals arrive before counting, so a delayed error or finish would show up
        // too.
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 0);
        QCOMPARE(done.count(), 0);
    }

    void refusedAddresses()
    {
        QGCFileDownload d;
        QVERIFY(!d.download(QString()));
        // An address that ends in a slash has no last part that could name a file.
        QVERIFY(!d.download(server_.url("/dir/")));
        // One at a time.
        QVERIFY(d.download(server_.url("/stall")));
        QVERIFY(!d.download(server_.url("/list.txt")));
        d.cancel();
        // No event loop runs between these two calls, so cancel() has to release the downloader
        // before it returns.
        QVERIFY(!d.busy());
    }

    // A custom proxy is really used: the test proxy sees the request (with its credentials after
    // its 407), and with "no proxy" it sees nothing.
    void downloadsGoThroughTheCustomProxy()
    {
        HttpTestServer proxy;
        QVERIFY(proxy.start());
        // Makes the proxy answer 407 until credentials come, so the test also covers the repeated
        // request that carries them.
        proxy.requireProxyAuth(true);
        // The proxy and the origin serve different text for the same path, so the text received
        // tells which of them answered.
        proxy.serve("/list.txt", "from the proxy");
        const QString origin = server_.url("/list.txt");

        DownloadProxySettings p;
        p.mode = DownloadProxySettings::CustomProxy;
        p.address = "127.0.0.1";
        p.port = proxy.port();
        p.userName = "tech";
        p.password = "s3cret";
        QGCFileDownload d;
        d.setProxySettings(p);
        const Result r = run(d, origin);
        QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
        QCOMPARE(r.local, QString("from the proxy"));
        QVERIFY(!proxy.requestLines.isEmpty());
        // A request to an HTTP proxy carries the full address and not just the path, which is how
        // the proxy knows which server is meant.
        QCOMPARE(proxy.requestLines.last(), QByteArray("GET " + origin.toUtf8() + " HTTP/1.1"));
        // Basic credentials are the Base64 form of user name, colon and password. value(0) gives
        // an empty array if none were recorded, so a missing header fails the comparison and does
        // not crash the test.
        QCOMPARE(proxy.proxyAuthorizations.value(0), QByteArray("Basic " + QByteArray("tech:s3cret").toBase64()));

        // Cleared so that the final check counts requests of the second download alone.
        proxy.requestLines.clear();
        p.mode = DownloadProxySettings::NoProxy;
        // The same downloader takes the new setting for its next download; no new object is
        // needed.
        d.setProxySettings(p);
        const Result direct = run(d, origin);
        QVERIFY(direct.finished);
        QCOMPARE(direct.local, QString("V06R00\r\nV07R02\r\n"));
        QVERIFY(proxy.requestLines.isEmpty());
    }

    // The proxy settings round-trip through the store; the password never lands in it, and its
    // own file is readable by its owner only. A new downloader picks the saved proxy up.
    void proxySettingsAreStoredAndUsedByNewDownloaders()
    {
        HttpTestServer proxy;
        QVERIFY(proxy.start());
        proxy.serve("/list.txt", "via saved proxy");
        DownloadProxySettings p;
        p.mode = DownloadProxySettings::CustomProxy;
        p.address = "127.0.0.1";
        p.port = proxy.port();
        p.userName = "tech";
        // The space checks that the password comes back unaltered, and the text is unusual enough
        // to search for in the settings file.
        p.password = "pa ss";
        QVERIFY(cloudwend::saveDownloadProxy(p));

        const DownloadProxySettings back = cloudwend::loadDownloadProxy();
        QCOMPARE(back.mode, int(DownloadProxySettings::CustomProxy));
        QCOMPARE(back.address, p.address);
        QCOMPARE(back.port, p.port);
        QCOMPARE(back.userName, p.userName);
        QCOMPARE(back.password, p.password);

        QSettings store(QStringLiteral("LUMIRAK"), QStringLiteral("TORVEX"));
        // Reads the store directly, which fixes the saved form: the custom proxy is kept as the
        // number 2. Changing that number would make settings already saved mean something else.
        QCOMPARE(store.value("updateProxyMode").toInt(), 2);
        QFile settingsFile(store.fileName());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        // Searches the raw file and not one key, so the password would be found under whatever key
        // it was written.
        QVERIFY(!settingsFile.readAll().contains("pa ss"));
        // The password file lies in the same folder as the settings file, so it follows the
        // redirected configuration path.
        const QString passwordFile = QFileInfo(store.fileName()).absolutePath() + "/proxy-password";
        QCOMPARE(QFile::permissions(passwordFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                      QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // No setProxySettings call here. The downloader is created after the save, and the proxy's
        // text shows that it read the stored settings by itself.
        QGCFileDownload d;
        const Result r = run(d, server_.url("/list.txt"));
        QVERIFY2(r.finished, qPrintable(r.errors.join('|')));
        QCOMPARE(r.local, QString("via saved proxy"));

        // Puts the stored settings back to no proxy. The proxy server ends with this function, and
        // later downloaders would otherwise be sent to a port where nothing answers.
        p.mode = DownloadProxySettings::NoProxy;
        p.password.clear();
        QVERIFY(cloudwend::saveDownloadProxy(p));
        // Saving an empty password removes its file and does not leave the old one behind.
        QVERIFY(!QFile::exists(passwordFile));
    }

private:
    // Holds the redirected home and configuration for the whole run and is deleted together with
    // the test object.
    QTemporaryDir home_;
    HttpTestServer server_;
};

QTEST_GUILESS_MAIN(FileDownloadTest)
#include "file_download_test.moc"
