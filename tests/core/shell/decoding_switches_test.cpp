// The decoding switches the chosen model name sets on the driver before anything is asked
// of the device (shared by the start-up dialog and the command-line tool).
#include <QtTest>

#include "startup/device_probe.h"
#include "lumirak_driver.h"

class DecodingSwitchesTest : public QObject {
    Q_OBJECT
private slots:
    void switchesFollowTheName_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("singleChannel");
        QTest::addColumn<bool>("plainMillimetre");
        QTest::addColumn<int>("angleCorrection");  // 0 off, 1 on, -1 left as it was
        QTest::newRow("VZ9") << "VZ9" << true << true << 0;
        QTest::newRow("VZ50 (VZ)") << "VZ50" << true << true << 0;
        QTest::newRow("VN5") << "VN5" << true << true << 0;
        QTest::newRow("Z7V") << "Z7V" << true << false << 0;
        QTest::newRow("N5") << "N5" << true << false << -1;
        QTest::newRow("N5-EN") << "N5-EN" << true << false << -1;
        QTest::newRow("N5(3U)") << "N5(3U)" << true << false << -1;
        QTest::newRow("JZ") << "JZ" << true << false << -1;
        QTest::newRow("Z5V") << "Z5V" << true << false << -1;
        QTest::newRow("JQ") << "JQ" << true << false << -1;
        QTest::newRow("user entry on VZ9") << "VZ9(115200)" << true << true << 0;
        QTest::newRow("user entry on Z7V") << "Z7V(214285-Quality)" << true << false << 0;
        QTest::newRow("K7") << "K7" << false << false << 1;
        QTest::newRow("VK40 is no VZ") << "VK40" << false << false << 1;
        QTest::newRow("Z7 is no Z7V") << "Z7" << false << false << 1;
        QTest::newRow("N7Max") << "N7Max" << false << false << 1;
    }
    void switchesFollowTheName()
    {
        QFETCH(QString, model);
        QFETCH(bool, singleChannel);
        QFETCH(bool, plainMillimetre);
        QFETCH(int, angleCorrection);
        // From both earlier states, so a switch the rule must set is never passed by luck.
        for (const bool before : {false, true}) {
            lumirak::LumirakDriver driver;
            driver.setPlainMillimetreDistance(before);
            driver.setAngleCorrectionEnabled(before);
            QCOMPARE(cloudwend::probe::applyDecodingForModel(driver, model), singleChannel);
            QCOMPARE(driver.isPlainMillimetreDistance(), plainMillimetre);
            const bool angleExpected = angleCorrection < 0 ? before : angleCorrection == 1;
            QCOMPARE(driver.isAngleCorrectionEnabled(), angleExpected);
        }
    }
};

QTEST_APPLESS_MAIN(DecodingSwitchesTest)
#include "decoding_switches_test.moc"
