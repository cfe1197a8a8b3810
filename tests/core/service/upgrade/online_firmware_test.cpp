// Online firmware against a local HTTP server: the version list for the model and the device,
// the download of a release's packages with one progress over both, and the checks each
// package passes before it may be flashed. A stalling server, a truncated package, one cut
// short, one under another key and one too short are each refused, and nothing of them is kept.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "firmware/firmware_package.h"
#include "http_test_server.h"
#include "service/upgrade/online_firmware.h"
#include "temp_files.h"

using namespace cloudwend;

namespace {
// Derives both halves of the key from one seed, so equal seeds give equal keys and different seeds
// differ in every byte. Seed 7 gives key bytes 7 to 22 and iv bytes 21 to 36; seed 9 gives 9 to 24
// and 27 to 42.
firmware::PackageKey testKey(uint8_t seed)
{
    firmware::PackageKey k;
    for (int i = 0; i < 16; ++i) {
        k.key[i] = static_cast<uint8_t>(seed + i);
        k.iv[i] = static_cast<uint8_t>(seed * 3 + i);
    }
    k.set = true;
    return k;
}

// Seals an image made of one repeated byte. imageBytes is the size of the plain image, not of the
// returned package. A sealing error is not reported here: the caller gets an empty array, which a
// test then serves as an empty body.
QByteArray sealed(size_t imageBytes, const firmware::PackageKey& key, uint8_t fill)
{
    std::vector<uint8_t> image(imageBytes, fill), out;
    std::string error;
    if (!firmware::sealPackageBytes(image, 1, 2, 0x01000000, key, &out, &error)) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()));
}
}  // namespace

// The slots share one server and one folder, so the file names keep them apart: the download that
// succeeds uses K7 names, the refused ones N7 names. versionList also relies on no slot serving a
// list for N7.
class OnlineFirmwareTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the remaining slots, so none of them
        // runs without a server or a folder.
        QVERIFY(server_.start());
        QVERIFY(folder_.isValid());
    }

    // The list: only newer lines that fit the hardware, labelled, with the package names of
    // the online grammar (module and, for two-board models, base).
    void versionList()
    {
        // Four lines must become two offers: R39 is below the device's 2.40, and the second R41
        // differs from the first only by a trailing space, so it must not appear twice. The
        // -T20261201 suffix has to survive into the file name.
        server_.serve("/fw/K7/update.txt", "H01V02R39\r\nH01V02R41\r\nH01V02R41 \r\nH01V03R02-T20261201\r\n");
        QGCFileDownload d;
        OnlineFirmware o(&d);
        o.setServer(server_.url("/fw"));
        o.setModel("K7");
        o.setDevice({2, 40, 1});
        QSignalSpy listed(&o, &OnlineFirmware::listed);
        QVERIFY(o.fetchList());
        // wait() counts only signals emitted after it is called, so this also requires the list to
        // arrive after fetchList() has returned.
        QVERIFY(listed.wait(5000));
        QCOMPARE(int(o.offers().size()), 2);
        QCOMPARE(QString::fromStdString(o.offers()[0].label), QString("v2.4.1"));
        QCOMPARE(QString::fromStdString(o.offers()[0].masterFile), QString("K7-M-H01V02R41.lumirak"));
        QCOMPARE(QString::fromStdString(o.offers()[0].platformFile), QString("K7-P-H01V02R41.lumirak"));
        QCOMPARE(QString::fromStdString(o.offers()[1].masterFile), QString("K7-M-H01V03R02-T20261201.lumirak"));
        // An empty wish selects the newer of the two offers. Otherwise the wish may be the raw
        // line or the label, and a wish that matches neither gives a null result.
        QCOMPARE(QString::fromStdString(chooseOffer(o.offers(), "")->line), QString("H01V03R02-T20261201"));
        QCOMPARE(QString::fromStdString(chooseOffer(o.offers(), "H01V02R41")->label), QString("v2.4.1"));
        QCOMPARE(QString::fromStdString(chooseOffer(o.offers(), "v2.4.1")->line), QString("H01V02R41"));
        QVERIFY(!chooseOffer(o.offers(), "v9.9.9"));
        // A server without a list for the model: the downloader's error, no offers.
        QGCFileDownload d2;
        OnlineFirmware missing(&d2);
        missing.setServer(server_.url("/fw"));
        missing.setModel("N7");
        QSignalSpy failed(&missing, &OnlineFirmware::failed);
        // The request itself still starts and returns true; the absent list is reported later,
        // through failed.
        QVERIFY(missing.fetchList());
        QVERIFY(failed.wait(5000));
        QVERIFY2(failed.at(0).at(0).toString().startsWith("The version list could not be fetched"),
                 qPrintable(failed.at(0).at(0).toString()));
    }

    // Both packages downloaded into the folder, checked, one progress 0..1000 over both.
    void downloadChecksAndProgress()
    {
        const firmware::PackageKey key = testKey(7);
        // The module image is 65536 bytes and the base image 32768. Different fill bytes keep the
        // two packages distinct.
        server_.serve("/fw/K7/K7-M-H01V02R41.lumirak", sealed(65536, key, 0x11));
        server_.serve("/fw/K7/K7-P-H01V02R41.lumirak", sealed(32768, key, 0x22));
        firmware::VersionOffer offer{"v2.4.1", "H01V02R41", "K7-M-H01V02R41.lumirak", "K7-P-H01V02R41.lumirak"};
        QGCFileDownload d;
        OnlineFirmware o(&d);
        o.setServer(server_.url("/fw"));
        o.setModel("K7");
        o.setKey(key);
        o.setFolder(folder_.path());
        QSignalSpy done(&o, &OnlineFirmware::downloaded);
        QSignalSpy failed(&o, &OnlineFirmware::failed);
        std::vector<int> progress;
        connect(&o, &OnlineFirmware::progress, this, [&](int p) { progress.push_back(p); });
        QVERIFY(o.download(offer, true, true));
        // Waiting for either signal lets a refused download end the wait at once instead of
        // running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), 10000);
        // The message expression can be evaluated even when the check holds, so failed.at(0) must
        // not be reached while the spy is empty.
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(done.at(0).at(0).toString(), folder_.path() + "/K7-M-H01V02R41.lumirak");
        QCOMPARE(done.at(0).at(1).toString(), folder_.path() + "/K7-P-H01V02R41.lumirak");
        QVERIFY(!progress.empty());
        // Repeated values pass, but a progress that started again from 0 for the second package
        // would not.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.back(), 1000);
    }

    // Each bad download is refused by its check (or the downloader) and not kept.
    void badPackagesAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stalling server") << 0 << "could not be downloaded";
        QTest::newRow("cut short") << 1 << "could not be downloaded";
        QTest::newRow("truncated package") << 2 << "is refused";
        QTest::newRow("another key") << 3 << "is refused";
        QTest::newRow("too short for a module") << 4 << "too short";
    }
    void badPackagesAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        const firmware::PackageKey key = testKey(7);
        const QString path = "/fw/N7/N7-M-H01V02R41.lumirak";
        const QByteArray good = sealed(65536, key, 0x33);
        // Kinds 0 and 1 fail during the transfer. Kind 2 serves half of the sealed bytes, kind 3 a
        // whole package sealed with seed 9 while the object holds seed 7, and kind 4 a properly
        // sealed image of 32768 bytes, which is enough for a base but not for a module.
        switch (kind) {
        case 0: server_.slow(path, HttpTestServer::Kind::Stall, good); break;
        case 1: server_.slow(path, HttpTestServer::Kind::CutShort, good); break;
        case 2: server_.serve(path, good.left(good.size() / 2)); break;
        case 3: server_.serve(path, sealed(65536, testKey(9), 0x33)); break;
        case 4: server_.serve(path, sealed(32768, key, 0x33)); break;
        }
        firmware::VersionOffer offer{"v2.4.1", "H01V02R41", "N7-M-H01V02R41.lumirak", ""};
        QGCFileDownload d;
        // Far below the 10 s wait further down, so the stalled row ends through the downloader's
        // own timeout.
        d.setStallTimeoutMs(500);
        OnlineFirmware o(&d);
        o.setServer(server_.url("/fw"));
        o.setModel("N7");
        o.setKey(key);
        o.setFolder(folder_.path());
        QSignalSpy done(&o, &OnlineFirmware::downloaded);
        QSignalSpy failed(&o, &OnlineFirmware::failed);
        QVERIFY(o.download(offer, true, false));
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), 10000);
        QVERIFY(done.isEmpty());
        // failed.at(0) exists here: the wait ended with one of the signals, and done has just been
        // found empty.
        QVERIFY2(failed.at(0).at(0).toString().contains(expected), qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!QFile::exists(folder_.path() + "/N7-M-H01V02R41.lumirak"));
        QVERIFY(!o.busy());
    }

    // The name is checked against the model and the part too.
    void namesAgainstModelAndPart()
    {
        const firmware::PackageKey key = testKey(7);
        // Every case writes these same valid bytes, so only the name can decide between acceptance
        // and refusal.
        const QByteArray pkg = sealed(65536, key, 0x44);
        const struct {
            const char* name;
            const char* model;
            char part;
            const char* expected;  // nullptr: accepted
        } cases[] = {
            {"N7-M-H01V02R41.lumirak", "N7", 'M', nullptr},
            {"N7-M-H01V02R41-1.lumirak", "N7", 'M', nullptr},
            {"K7-M-H01V02R41.lumirak", "N7", 'M', "is for K7, not N7"},
            {"N7-P-H01V02R41.lumirak", "N7", 'M', "not the module package"},
            {"N7-M-V02R41.lumirak", "N7", 'M', "not named as a firmware package"},
        };
        for (const auto& c : cases) {
            const QString path = folder_.path() + "/" + c.name;
            QVERIFY(testing_support::writeFile(path, pkg));
            std::string error;
            const bool ok = checkDownloadedPackage(path.toStdString(), c.model, c.part, key, &error);
            QCOMPARE(ok, c.expected == nullptr);
            if (c.expected) QVERIFY2(error.find(c.expected) != std::string::npos, error.c_str());
            // The next case must not find this file in the shared folder.
            QFile::remove(path);
        }
    }

private:
    HttpTestServer server_;
    QTemporaryDir folder_;
};

// The network traffic and the signal waits need an event loop, but no display, so a core
// application is enough.
QTEST_GUILESS_MAIN(OnlineFirmwareTest)
#include "online_firmware_test.moc"
