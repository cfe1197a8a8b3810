// The client update: the version list, the signature check, the replacement with a backup, and
// the whole flow against an update server on 127.0.0.1 with a temporary install folder.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "update/client_update.h"
#include "update/file_download.h"
#include "http_test_server.h"
#include "signing.h"
#include "temp_files.h"

namespace up = cloudwend::update;

namespace {
// Each start appends 6.0 to a file named "started" beside the script, which lets a test see which
// program ran and in what order. With --stay the shell replaces itself with sleep through exec, so
// the process stays alive for up to 60 s under the same process id and a kill reaches it directly.
const QByteArray kOldProgram =
    "#!/bin/sh\necho 'Cloudwend 6.0'\necho 6.0 >> \"$(dirname \"$0\")/started\"\n"
    "[ \"$1\" = --stay ] && exec sleep 60\nexit 0\n";
// Logs 7.2 to the same "started" file and ends at once. Its 69 bytes also serve as the genuine
// download body, and signatures are made over exactly these bytes, so editing the text changes
// what the tampered and trickled cases work with.
const QByteArray kNewProgram =
    "#!/bin/sh\necho 'Cloudwend 7.2'\necho 7.2 >> \"$(dirname \"$0\")/started\"\n";

using testing_support::readFile;
using testing_support::writeFile;
// The folder's files and their contents, to compare before and after.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    // Keyed by name, so two snapshots compare equal whatever order the folder is listed in. The
    // listing does not descend: a subfolder counts through its own entry, not through what lies
    // inside it. Hidden entries are left out here.
    QMap<QString, QByteArray> m;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        m[name] = readFile(dir + "/" + name);
    return m;
}
// The same with hidden entries and links (a link shows as "-> where").
QMap<QString, QByteArray> fullSnapshot(const QString& dir)
{
    // QDir::System is what makes Qt list links whose target is missing; without it a dangling link
    // could appear or vanish unnoticed.
    QMap<QString, QByteArray> m;
    for (const QString& name :
         QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QFileInfo info(dir + "/" + name);
        // The link test comes first because reading the path would follow the link and record the
        // target's contents, making a link look the same as a copy of the file.
        m[name] = info.isSymLink() ? "-> " + info.symLinkTarget().toUtf8() : readFile(info.filePath());
    }
    return m;
}
using Setup = std::function<void(QGCFileDownload&, up::ClientUpdater&)>;
}  // namespace

// The home folder, the signing key and the server are shared by the tests, and served addresses
// stay in place from one test to the next. Each test therefore sets every address it depends on,
// including those that must answer 404. Install folders are temporary and made per test.
class ClientUpdateTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots and skips them if it fails. HOME and
    // XDG_CONFIG_HOME are redirected first, so settings and user folders resolve inside the
    // temporary home and not in the account of whoever runs the tests.
    void initTestCase()
    {
        QVERIFY(home_.isValid());
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
        QVERIFY(signer_.valid());
        QVERIFY(server_.start());
    }

    // Each row gives the text of a version list, the line that must win and whether that line
    // counts as newer than the running 6.0. In the first row V06R09 has the highest minor number,
    // yet V07R02 wins because the major number is compared first.
    void bestVersion_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("newerThan6_0");
        QTest::newRow("greatest of three") << "V06R00\nV07R02\nV06R09\n" << "V07R02" << true;
        // Carriage returns must not end up in the chosen line: it is later used to build file
        // names such as Cloudwend_V07R02.
        QTest::newRow("order does not matter") << "V07R02\r\nV06R09\r\nV06R00\r\n" << "V07R02" << true;
        QTest::newRow("minor decides") << "V06R01\nV06R00" << "V06R01" << true;
        QTest::newRow("short forms ignored") << "V7R2\nV06R00" << "V06R00" << false;
        QTest::newRow("trailing text ignored") << "V07R02 beta\nV06R00" << "V06R00" << false;
        // An equal version is not an update: V06R00 reads as 6.0, so the comparison with the
        // running 6.0 gives false.
        QTest::newRow("same as running") << "V06R00" << "V06R00" << false;
        // With no usable line the result has an empty line and must not count as newer, which
        // keeps a broken list from starting an update.
        QTest::newRow("nothing matches") << "hello\n\n" << "" << false;
    }
    void bestVersion()
    {
        QFETCH(QString, list);
        QFETCH(QString, line);
        QFETCH(bool, newerThan6_0);
        const up::Version v = up::bestVersion(list);
        QCOMPARE(v.line, line);
        QCOMPARE(up::isNewer(v, "6.0"), newerThan6_0);
    }

    void serverNames()
    {
        QCOMPARE(up::listUrl("http://h/u/"), QString("http://h/u/client/update.txt"));
        QCOMPARE(up::programUrl("http://h/u", "Cloudwend", "V07R02"), QString("http://h/u/client/linux/Cloudwend_V07R02"));
        QCOMPARE(up::backupPathFor("/opt/cw/cloudwend"), QString("/opt/cw/backup_cloudwend"));
    }

    void signature_data()
    {
        QTest::addColumn<QString>("signedName");   // name the server signed the bytes under
        QTest::addColumn<QString>("checkedName");  // name the client checks against
        QTest::addColumn<int>("damage");           // 0 none, 1 flip a program byte, 2 cut the signature, 3 no key
        QTest::addColumn<bool>("ok");
        QTest::newRow("good") << "Cloudwend_V07R02" << "Cloudwend_V07R02" << 0 << true;
        // The signature covers the name as well as the bytes. A genuine signature made for V06R01
        // therefore fails when the same bytes are offered as V07R02, which stops an older build
        // from being passed off as a newer one.
        QTest::newRow("older build passed as newer") << "Cloudwend_V06R01" << "Cloudwend_V07R02" << 0 << false;
        QTest::newRow("tampered bytes") << "Cloudwend_V07R02" << "Cloudwend_V07R02" << 1 << false;
        QTest::newRow("signature cut") << "Cloudwend_V07R02" << "Cloudwend_V07R02" << 2 << false;
        QTest::newRow("no key configured") << "Cloudwend_V07R02" << "Cloudwend_V07R02" << 3 << false;
    }
    void signature()
    {
        QFETCH(QString, signedName);
        QFETCH(QString, checkedName);
        QFETCH(int, damage);
        QFETCH(bool, ok);
        QByteArray bytes = kNewProgram;
        // Signed before the damage below, so the signature belongs to the intact bytes. Damaging
        // first would produce a matching pair and the tampered row would be accepted.
        QByteArray sig = signer_.sign(signedName, bytes);
        // Fixes the length the cut row relies on: chop(1) leaves 63 of 64 bytes.
        QCOMPARE(sig.size(), 64);
        // Flips the lowest bit of the sixth byte, turning the "n" of "/bin/sh" into "o". The
        // length stays the same, so only a check of the contents can notice.
        if (damage == 1) bytes[5] = bytes[5] ^ 1;
        if (damage == 2) sig.chop(1);
        // The key goes in as PEM text here, and an empty string stands for no key configured. The
        // next test passes a file path through the same argument.
        const QString key = damage == 3 ? QString() : QString::fromUtf8(signer_.publicPem());
        const up::Outcome r = up::verifySignature(checkedName, bytes, sig, key);
        QCOMPARE(r.ok, ok);
        // A refusal has to carry a message, since that text is what reaches the user through the
        // failed signal.
        if (!ok) QVERIFY(!r.message.isEmpty());
    }

    // The key argument takes either PEM text or the path of a PEM file. The name, bytes and
    // signature stay the same in all four checks, so the outcome depends on the key alone: the
    // right one from a file, another signer's, a path that does not exist, and text that starts
    // like PEM but holds no key.
    void keyFromFileAndWrongKeys()
    {
        QTemporaryDir dir;
        const QString pem = dir.path() + "/update.pem";
        QVERIFY(writeFile(pem, signer_.publicPem()));
        const QByteArray sig = signer_.sign("Cloudwend_V07R02", kNewProgram);
        QVERIFY(up::verifySignature("Cloudwend_V07R02", kNewProgram, sig, pem).ok);
        // Constructing another signer gives a different key pair, so its public key is well formed
        // but does not fit the signature.
        TestSigner other;
        QVERIFY(!up::verifySignature("Cloudwend_V07R02", kNewProgram, sig, QString::fromUtf8(other.publicPem())).ok);
        QVERIFY(!up::verifySignature("Cloudwend_V07R02", kNewProgram, sig, dir.path() + "/absent.pem").ok);
        QVERIFY(!up::verifySignature("Cloudwend_V07R02", kNewProgram, sig, "-----BEGIN PUBLIC KEY-----\nxx\n").ok);
    }

    void installKeepsABackupAndRestoresOnFailure()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        const QString downloaded = dir.path() + "/Cloudwend_V07R02";
        QVERIFY(writeFile(target, kOldProgram));
        QVERIFY(writeFile(downloaded, kNewProgram));
        // An earlier backup is already in the way. The install has to replace it, and the check
        // below expects the backup to hold the program that was just replaced, not this text.
        QVERIFY(writeFile(dir.path() + "/backup_cloudwend", "older still"));
        QVERIFY(up::installProgram(downloaded, target).ok);
        QCOMPARE(readFile(target), kNewProgram);
        QCOMPARE(readFile(dir.path() + "/backup_cloudwend"), kOldProgram);
        // The downloaded file is moved and not copied, so nothing remains under its own name.
        QVERIFY(!QFile::exists(downloaded));
        // Qt keeps one hex digit each for owner, current user, group and others. 0x7555 with the
        // two write bits added is 0x7755, which is mode 0755 when the test's user owns the file.
        // The install has to set this itself, because the downloaded file was written without
        // being made executable.
        QCOMPARE(QFile::permissions(target) & 0x7777, QFileDevice::Permissions(0x7555 | QFileDevice::WriteOwner |
                                                                              QFileDevice::WriteUser));

        // The new file vanished before the move: the previous program is put back.
        const up::Outcome missing = up::installProgram(dir.path() + "/gone", target);
        QVERIFY(!missing.ok);
        QCOMPARE(readFile(target), kNewProgram);
        // Putting the program back uses up the backup. The kOldProgram copy from the first install
        // is gone as well, since the failed attempt had already made room for a new backup.
        QVERIFY(!QFile::exists(dir.path() + "/backup_cloudwend"));

        // A backup that cannot be removed stops the update before anything moves.
        QVERIFY(QDir(dir.path()).mkpath("backup_cloudwend/keep"));
        // The offered bytes differ on purpose from the installed ones. The target holds
        // kNewProgram by now, so offering the same again would hide an install that went ahead.
        QVERIFY(writeFile(downloaded, kOldProgram));
        QVERIFY(!up::installProgram(downloaded, target).ok);
        QCOMPARE(readFile(target), kNewProgram);
        // The download is deleted on this refusal too, so a failed install leaves no stray program
        // file behind.
        QVERIFY(!QFile::exists(downloaded));
        QVERIFY(QFileInfo(dir.path() + "/backup_cloudwend/keep").isDir());
    }

    // The whole update on a temporary install folder: refused while the program or its signature
    // is wrong (nothing changes, the running instance keeps running), then done with a good one,
    // and the new program starts and says its version.
    void wholeUpdate()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        QVERIFY(writeFile(target, kOldProgram));
        // writeFile alone does not promise an executable file, and QProcess could not start the
        // script without the owner's execute bit.
        QVERIFY(QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner));
        QVERIFY(writeFile(dir.path() + "/backup_cloudwend", "previous backup"));
        QProcess running;
        running.start(target, {"--stay"});
        QVERIFY(running.waitForStarted());
        // Waits until the script has written its line. Without this the "before" snapshot could be
        // taken first, and the late line would look like a change made by the update.
        QTRY_COMPARE(readFile(dir.path() + "/started"), QByteArray("6.0\n"));

        server_.serve("/u/client/update.txt", "V06R00\r\nV07R02\r\nV06R09\r\n");
        const QString name = "Cloudwend_V07R02";
        const QString program = "/u/client/linux/" + name;

        // "what" labels the failing case in the test output, because QVERIFY2 prints it when the
        // check fails.
        struct Case {
            const char* what;
            QByteArray served;
            QByteArray signature;  // empty: no .sig on the server
        };
        QByteArray tampered = kNewProgram;
        // Replaces both places where 7.2 stands with text of equal length, so the file size gives
        // nothing away. The case pairs it with the signature of the untouched bytes.
        tampered.replace("7.2", "6.6");
        const Case refused[] = {
            {"unsigned", kNewProgram, QByteArray()},
            {"tampered", tampered, signer_.sign(name, kNewProgram)},
            {"signed by another key", kNewProgram, TestSigner().sign(name, kNewProgram)},
        };
        // Taken once, before the loop: every refused attempt is compared with the same starting
        // state, so a change made by an earlier case cannot be absorbed into a later one.
        const QMap<QString, QByteArray> before = snapshot(dir.path());
        for (const Case& c : refused) {
            server_.serve(program, c.served);
            // The 404 is set explicitly because routes persist; a signature served earlier at this
            // address would otherwise still be answered.
            if (c.signature.isEmpty()) server_.serve(program + ".sig", "missing", 404);
            else server_.serve(program + ".sig", c.signature);
            const QString message = runUpdate(target, true);
            QVERIFY2(!message.isEmpty(), c.what);
            QCOMPARE(snapshot(dir.path()), before);
            // The program in use must survive the attempt as a process, not just as a file on
            // disk.
            QCOMPARE(running.state(), QProcess::Running);
        }

        server_.serve(program, kNewProgram);
        server_.serve(program + ".sig", signer_.sign(name, kNewProgram));
        // An empty result from runUpdate means the updater reported the install. The failure texts
        // it can return are not empty.
        QCOMPARE(runUpdate(target, true), QString());
        QCOMPARE(readFile(target), kNewProgram);
        // The "previous backup" text has been displaced: the backup is the program that was
        // installed until a moment ago.
        QCOMPARE(readFile(dir.path() + "/backup_cloudwend"), kOldProgram);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);  // program, backup, "started"
        QCOMPARE(running.state(), QProcess::Running);
        // The running 6.0 is left alone and the new program is started beside it. Both append to
        // the same file, so 6.0 followed by 7.2 shows the order of the starts as well as the
        // version now on disk.
        QVERIFY(up::startProgram(target));
        QTRY_COMPARE(readFile(dir.path() + "/started"), QByteArray("6.0\n7.2\n"));

        // Next start: the backup goes.
        QVERIFY(up::removeLeftoverBackup(target));
        QVERIFY(!QFile::exists(dir.path() + "/backup_cloudwend"));
        // Ends the sleep left by --stay, which could otherwise run for the rest of its 60 s, and
        // waits for the process to go before the QProcess object and the folder are destroyed.
        running.kill();
        running.waitForFinished();
    }

    // Hostile update servers: redirects that name files of the install folder, and bodies too
    // large or too slow. A refused update leaves the install folder exactly as it was (hidden
    // entries included); an accepted one replaces the program, keeps the previous one as the
    // backup and leaves nothing else.
    void hostileServers()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        const QString name = "Cloudwend_V07R02";
        const QString program = "/u/client/linux/" + name;
        // Genuine signature for this name and the untouched bytes. The cases reuse it, so serving
        // it beside a tampered body must fail while serving it beside kNewProgram must pass.
        const QByteArray good = signer_.sign(name, kNewProgram);
        QByteArray tampered = kNewProgram;
        tampered.replace("7.2", "6.6");
        server_.serve("/u/client/update.txt", "V07R02\n");

        // "serve" sets up the addresses just before its own case runs. Since routes persist, each
        // one sets both the program and its signature address again.
        struct Case {
            const char* what;
            std::function<void()> serve;
            bool installs;
            const char* says;  // start of the failure message
        };
        const Case cases[] = {
            {"program redirected to .../r/evil/cloudwend",
             [&] {
                 // The redirect ends in "cloudwend", the installed program's own name. A download
                 // named after the final address would land on the program before the signature
                 // had been looked at.
                 server_.redirect(program, "/r/evil/cloudwend");
                 server_.serve("/r/evil/cloudwend", tampered);
                 server_.serve(program + ".sig", good);
             },
             false, "The signature of Cloudwend_V07R02 does not match"},
            {"program redirected to .../libimportant.so",
             [&] {
                 // Same idea with an absolute address and the name of another file in the install
                 // folder, so both forms of redirect are covered.
                 server_.redirect(program, server_.url("/r/libimportant.so").toUtf8());
                 server_.serve("/r/libimportant.so", tampered);
                 server_.serve(program + ".sig", good);
             },
             false, "The signature of Cloudwend_V07R02 does not match"},
            {"genuine program behind a redirect to .../r/evil/cloudwend",
             [&] {
                 // A redirect is no reason to refuse by itself. The bytes match the signature for
                 // the requested name, so where they came from does not matter and the install
                 // goes ahead.
                 server_.redirect(program, "/r/evil/cloudwend");
                 server_.serve("/r/evil/cloudwend", kNewProgram);
                 server_.serve(program + ".sig", good);
             },
             true, ""},
            {"signature redirected to .../sig/cloudwend",
             [&] {
                 server_.serve(program, kNewProgram);
                 server_.redirect(program + ".sig", "/sig/cloudwend");
                 server_.serve("/sig/cloudwend", good);
             },
             true, ""},
            {"signature redirected to .../sig/backup_cloudwend, wrong",
             [&] {
                 server_.serve(program, kNewProgram);
                 server_.redirect(program + ".sig", "/sig/backup_cloudwend");
                 // Well formed but made with another key, and aimed at the backup's name: the
                 // update must fail at the signature check and leave the existing backup as it
                 // was.
                 server_.serve("/sig/backup_cloudwend", TestSigner().sign(name, kNewProgram));
             },
             false, "The signature of Cloudwend_V07R02 does not match"},
            {"program announces 1 GiB",
             [&] {
                 // 1 << 30 is the 1073741824 quoted in the expected message. The announced length
                 // is enough to refuse, before any such amount arrives.
                 server_.hugeLength(program, qint64(1) << 30, kNewProgram);
                 server_.serve(program + ".sig", good);
             },
             false, "Download refused: the server announces 1073741824 bytes"},
            {"endless chunked program",
             [&] {
                 // A chunked body announces no length, so the limit has to be enforced while
                 // counting what arrives: 256 * 1024 gives the 262144 in the message.
                 server_.slow(program, HttpTestServer::Kind::EndlessChunked, QByteArray());
                 server_.serve(program + ".sig", good);
             },
             false, "Download refused: more than the 262144 bytes allowed"},
            {"program a byte every 100 ms",
             [&] {
                 // 69 bytes at one per 100 ms need nearly 7 s. Bytes keep coming and the total is
                 // tiny, so neither the stall limit nor the size limit ends it; the 1500 ms
                 // deadline set below does.
                 server_.slow(program, HttpTestServer::Kind::Trickle, kNewProgram, 100);
                 server_.serve(program + ".sig", good);
             },
             false, "Download timed out: not complete after 1.5 s"},
            {"endless chunked signature",
             [&] {
                 // The program itself downloads normally here. The signature has its own limit of
                 // 4096 bytes, and the download error appears inside the updater's message, which
                 // is why the expected start has an open bracket.
                 server_.serve(program, kNewProgram);
                 server_.slow(program + ".sig", HttpTestServer::Kind::EndlessChunked, QByteArray());
             },
             false, "The signature of Cloudwend_V07R02 could not be downloaded (Download refused: more than the 4096 bytes allowed"},
        };
        // Short limits for the program, so that the endless and the trickling bodies end soon.
        const Setup shortLimits = [](QGCFileDownload&, up::ClientUpdater& u) {
            up::ClientUpdater::Limits limits;
            // Bytes first, then milliseconds. Only the program's limits are replaced; the others
            // keep their defaults. The 1.5 s deadline also has to stay well below the 10 s that
            // runUpdate waits.
            limits.program = {256 * 1024, 1500};
            u.setLimits(limits);
        };
        for (const Case& c : cases) {
            // Written again for every case, because an accepted case swaps the program and the
            // backup. Without the reset the next snapshot would start from the new program and an
            // unwanted install could not be told apart.
            QVERIFY(writeFile(target, kOldProgram));
            QVERIFY(writeFile(dir.path() + "/backup_cloudwend", "previous backup"));
            QVERIFY(writeFile(dir.path() + "/libimportant.so", "the library"));
            const QMap<QString, QByteArray> before = fullSnapshot(dir.path());
            c.serve();
            const QString message = runUpdate(target, true, shortLimits);
            if (!c.installs) {
                // Compares the start of the message, so a case that fails for a different reason
                // than the intended one is caught too.
                QVERIFY2(message.startsWith(c.says), qPrintable(QString(c.what) + ": " + message));
                QVERIFY2(fullSnapshot(dir.path()) == before, c.what);
                continue;
            }
            QVERIFY2(message.isEmpty(), qPrintable(QString(c.what) + ": " + message));
            // The expected state is the old snapshot with two entries changed. Any extra file, a
            // leftover work folder or a touched library makes the maps differ.
            QMap<QString, QByteArray> after = before;
            after["cloudwend"] = kNewProgram;
            after["backup_cloudwend"] = kOldProgram;
            QVERIFY2(fullSnapshot(dir.path()) == after, c.what);
        }
    }

    // While the signature is slow to come, the unverified program waits in the private work
    // folder (0700, the file 0600): the install folder shows nothing new. The stall then ends the
    // update and the work folder goes.
    void nothingUnverifiedReachesTheInstallFolder()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        QVERIFY(writeFile(target, kOldProgram));
        const QString name = "Cloudwend_V07R02";
        const QString program = "/u/client/linux/" + name;
        server_.serve("/u/client/update.txt", "V07R02\n");
        server_.serve(program, kNewProgram);
        // 1000 bytes stay below the signature's 4096-byte limit, so it is the stall that ends this
        // download and not its size.
        server_.slow(program + ".sig", HttpTestServer::Kind::Stall, QByteArray(1000, 's'));
        const QMap<QString, QByteArray> before = fullSnapshot(dir.path());

        QGCFileDownload d;
        // Long enough to inspect the work folder while the signature is pending, and short enough
        // to end within the 10 s wait further down.
        d.setStallTimeoutMs(1500);
        up::ClientUpdater u(&d);
        u.setSource({server_.url("/u/"), QString::fromUtf8(signer_.publicPem())});
        u.setApplication("Cloudwend", "6.0");
        u.setTarget(target);
        QSignalSpy failed(&u, &up::ClientUpdater::failed);
        // Called without check() first: install takes the version line directly.
        QVERIFY(u.install("V07R02"));
        const QString work = dir.path() + "/" + up::kWorkFolderName;
        // The program appears under its own name in the work folder while the signature is still
        // outstanding, which is the moment this test examines.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work + "/" + name), 10000);
        QMap<QString, QByteArray> visible = fullSnapshot(dir.path());
        // The work folder is the one permitted addition. With it taken out, the rest must equal
        // the earlier snapshot.
        visible.remove(up::kWorkFolderName);
        QCOMPARE(visible, before);
        // 0x0077 selects the group and others digits. The file's mask 0x0177 adds the current
        // user's execute bit, so an unverified program cannot be run directly either.
        QCOMPARE(QFile::permissions(work) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(work + "/" + name) & 0x0177, QFileDevice::Permissions());
        QCOMPARE(readFile(work + "/" + name), kNewProgram);

        // QSignalSpy::wait counts only signals that arrive during the wait, so the checks above
        // must be done before the stall limit fires.
        QVERIFY(failed.wait(10000));
        QVERIFY2(failed.at(0).at(0).toString().contains("Download timed out"), qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(fullSnapshot(dir.path()), before);
        QVERIFY(!u.busy());
    }

    // A link planted where a download used to land is left alone (the file it points to stays
    // as it was); a link planted at the work folder's name stops the update before any download.
    void plantedLinks()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = dir.path() + "/cloudwend";
        const QString name = "Cloudwend_V07R02";
        server_.serve("/u/client/update.txt", "V07R02\n");
        server_.serve("/u/client/linux/" + name, kNewProgram);
        server_.serve("/u/client/linux/" + name + ".sig", signer_.sign(name, kNewProgram));
        const QString victim = outside.path() + "/victim";
        QVERIFY(writeFile(victim, "keep me"));

        QVERIFY(writeFile(target, kOldProgram));
        // The link leads to a real, writable folder, so following it would work. The refusal
        // therefore has to come from noticing the link, not from a failed write.
        QVERIFY(QFile::link(outside.path(), dir.path() + "/" + up::kWorkFolderName));
        const QMap<QString, QByteArray> before = fullSnapshot(dir.path());
        const QString refused = runUpdate(target, true);
        QVERIFY2(refused.startsWith("Cannot prepare the download folder"), qPrintable(refused));
        QCOMPARE(fullSnapshot(dir.path()), before);
        // Nothing was written through the link: the outside folder still holds just the victim
        // file.
        QCOMPARE(fullSnapshot(outside.path()).keys(), QStringList{"victim"});
        // Removes the link itself and not the folder behind it, which clears the way for the
        // second half.
        QVERIFY(QFile::remove(dir.path() + "/" + up::kWorkFolderName));

        // Both names a download would use in the install folder now lead to the victim. Writing to
        // either would overwrite it, so its unchanged text shows that the update works elsewhere.
        QVERIFY(QFile::link(victim, dir.path() + "/" + name));
        QVERIFY(QFile::link(victim, dir.path() + "/" + name + ".sig"));
        QCOMPARE(runUpdate(target, true), QString());
        QCOMPARE(readFile(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readFile(target), kNewProgram);
        QCOMPARE(readFile(dir.path() + "/backup_cloudwend"), kOldProgram);
        // The link is neither followed nor cleaned up; it does not belong to the update. The
        // update's own work folder is gone.
        QVERIFY(QFileInfo(dir.path() + "/" + name).isSymLink());
        QVERIFY(!QFileInfo::exists(dir.path() + "/" + up::kWorkFolderName));
    }

    void noKeyOrNoServerIsRefusedUpFront()
    {
        QGCFileDownload d;
        up::ClientUpdater u(&d);
        QSignalSpy failed(&u, &up::ClientUpdater::failed);
        // With no source set, check() returns false and failed has already been emitted by then,
        // so the count can be read without running an event loop.
        QVERIFY(!u.check());
        QCOMPARE(failed.count(), 1);
        // A server without a key. The install is refused before a download starts, so the target
        // path does not have to exist. Index 1 below is this second failure; index 0 came from
        // check().
        u.setSource({server_.url("/u"), QString()});
        u.setTarget("/tmp/x/cloudwend");
        QVERIFY(!u.install("V07R02"));
        QCOMPARE(failed.count(), 2);
        QVERIFY(failed.at(1).at(0).toString().contains("public key"));
        QVERIFY(!u.busy());
    }

private:
    // Check then install; returns the failure message, or empty when installed.
    // Who owns the program: `dpkg -S` naming a package makes a packaged install, as does a
    // folder this user cannot write; no package manager or an unowned file is a plain install.
    void packagedInstallDetection()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        QVERIFY(writeFile(target, kOldProgram));
        const QString owned = dir.path() + "/dpkg-owned", unowned = dir.path() + "/dpkg-unowned";
        QVERIFY(writeFile(owned, "#!/bin/sh\n[ \"$1\" = -S ] && echo \"cloudwend: $2\" && exit 0\nexit 2\n"));
        QVERIFY(writeFile(unowned, "#!/bin/sh\necho \"dpkg-query: no path found matching pattern $2\" >&2\nexit 1\n"));
        for (const QString& f : {owned, unowned}) QVERIFY(QFile::setPermissions(f, QFile::permissions(f) | QFileDevice::ExeOwner));
        QString why;
        QVERIFY(up::isPackagedInstall(target, &why, owned));
        QCOMPARE(why, target + " belongs to the package cloudwend");
        QVERIFY(!up::isPackagedInstall(target, &why, unowned));
        QVERIFY(!up::isPackagedInstall(target, &why, dir.path() + "/no-such-dpkg"));
        if (::geteuid() != 0) {  // root writes everywhere
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QVERIFY(up::isPackagedInstall(target, &why, unowned));
            QVERIFY2(why.contains("cannot be written"), qPrintable(why));
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        QCOMPARE(up::packageFileName("V07R02"), QString("cloudwend_7.2-1_%1.deb").arg(up::kDebianArchitecture));
        QCOMPARE(up::packageUrl("http://h/u/", "V07R02"),
                 QString("http://h/u/client/linux/cloudwend_7.2-1_%1.deb").arg(up::kDebianArchitecture));
        QCOMPARE(up::packageFileName("V7R2"), QString());
    }

    // A packaged install: the check runs as always; install fetches the .deb and its signature
    // (same rule: over the file name, a line feed, the bytes) into the user's own folder and
    // offers it with the command, never touching the program's folder. A tampered package is
    // refused and not kept.
    void packagedInstallOffersTheVerifiedPackage()
    {
        QTemporaryDir dir;
        const QString target = dir.path() + "/cloudwend";
        QVERIFY(writeFile(target, kOldProgram));
        server_.serve("/u/client/update.txt", "V06R00\r\nV07R02\r\n");
        const QString deb = up::packageFileName("V07R02");
        const QByteArray debBytes = "!<arch>\ndebian-binary   a package of 7.2\n";
        const QMap<QString, QByteArray> before = fullSnapshot(dir.path());
        struct Case {
            const char* what;
            QByteArray served;
            bool accepted;
        };
        QByteArray tampered = debBytes;
        tampered.replace("7.2", "6.6");
        const Case cases[] = {{"tampered", tampered, false}, {"signed", debBytes, true}};
        for (const Case& c : cases) {
            server_.serve("/u/client/linux/" + deb, c.served);
            server_.serve("/u/client/linux/" + deb + ".sig", signer_.sign(deb, debBytes));
            QGCFileDownload d;
            up::ClientUpdater u(&d);
            u.setSource({server_.url("/u/"), QString::fromUtf8(signer_.publicPem())});
            u.setApplication("Cloudwend", "6.0");
            u.setTarget(target);
            u.setPackaged(true);
            QSignalSpy checked(&u, &up::ClientUpdater::checked);
            QSignalSpy ready(&u, &up::ClientUpdater::packageReady);
            QSignalSpy installed(&u, &up::ClientUpdater::installed);
            QSignalSpy failed(&u, &up::ClientUpdater::failed);
            QVERIFY(u.check());
            QVERIFY(checked.wait(10000));
            QVERIFY(checked.at(0).at(0).toBool());
            QVERIFY(u.install("V07R02"));
            QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 10000);
            QVERIFY(installed.isEmpty());
            QCOMPARE(fullSnapshot(dir.path()), before);
            const QString folder = up::packageDownloadFolder();
            if (!c.accepted) {
                QVERIFY(ready.isEmpty());
                QVERIFY2(failed.at(0).at(0).toString().contains("does not match"), qPrintable(failed.at(0).at(0).toString()));
                QVERIFY(!QFile::exists(folder + "/" + deb));
                continue;
            }
            QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
            const QString path = ready.at(0).at(0).toString();
            QCOMPARE(path, folder + "/" + deb);
            QCOMPARE(ready.at(0).at(1).toString(), "sudo apt install " + path);
            QCOMPARE(readFile(path), debBytes);
            QCOMPARE(int(QFileInfo(folder).permissions() & 0x7777), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                       QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                                       QFileDevice::WriteUser | QFileDevice::ExeUser));
            QVERIFY(!QFile::exists(path + ".sig"));
        }
    }

    // Drives one full update with a fresh downloader and updater: check, wait for the list,
    // compare it with expectNewer and V07R02, install, wait for the end. Each step that goes wrong
    // returns its own text, and an empty string means installed. A list whose best line is not
    // V07R02 ends here before the install.
    QString runUpdate(const QString& target, bool expectNewer, const Setup& setup = Setup())
    {
        QGCFileDownload d;
        // The updater holds a pointer to the downloader. Declared after it, it is destroyed first
        // and does not outlive it.
        up::ClientUpdater u(&d);
        u.setSource({server_.url("/u/"), QString::fromUtf8(signer_.publicPem())});
        u.setApplication("Cloudwend", "6.0");
        u.setTarget(target);
        // Runs after the normal configuration and before the check, so a test can override limits
        // but still gets the source, name and target set above.
        if (setup) setup(d, u);
        QSignalSpy checked(&u, &up::ClientUpdater::checked);
        QSignalSpy installed(&u, &up::ClientUpdater::installed);
        QSignalSpy failed(&u, &up::ClientUpdater::failed);
        if (!u.check()) return "check refused";
        if (!checked.wait(10000)) return "no list";
        const bool newer = checked.at(0).at(0).toBool();
        const up::Version best = checked.at(0).at(1).value<up::Version>();
        if (newer != expectNewer || best.line != "V07R02") return "wrong list result";
        // A refusal at this point may already have emitted failed, in which case its message is
        // more useful than the general text.
        if (!u.install(best.line)) return failed.isEmpty() ? "install refused" : failed.at(0).at(0).toString();
        // Two signals can end the install, while QSignalSpy::wait watches one. The loop therefore
        // polls both and lets qWait process network events for 20 ms at a time, for at most about
        // 10 s.
        QElapsedTimer t;
        t.start();
        while (installed.isEmpty() && failed.isEmpty() && t.elapsed() < 10000) QTest::qWait(20);
        // Looked at before the outcome: an updater that has reported success or failure but still
        // counts as busy is an error in itself.
        if (u.busy()) return "still busy";
        if (!failed.isEmpty()) return failed.at(0).at(0).toString();
        if (installed.isEmpty()) return "no end";
        return QString();
    }

    QTemporaryDir home_;
    // One key pair for the whole run. Tests that need a signature that must not match construct a
    // separate TestSigner.
    TestSigner signer_;
    HttpTestServer server_;
};

// Runs the tests under a QCoreApplication without a display; the event loop it provides is needed
// for the downloads and signals.
QTEST_GUILESS_MAIN(ClientUpdateTest)
#include "client_update_test.moc"
