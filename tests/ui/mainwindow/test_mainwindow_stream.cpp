// "Share live stream" in the main window, connected to the virtual lidar: the URL in the
// status bar, a WebSocket client of our own getting the LaserScans the plot shows, and the
// server gone again when the action is unchecked.
#include "lumirak_driver.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkRequest>
#include <QTranslator>
#include <QWebSocket>
#include <QtTest>
#include <cmath>

#include "live_rig.h"
#include "mainwindow/live_stream_share.h"
#include "mainwindow/mainwindow.h"

namespace {
// An upper limit, not a delay: the QTRY macros poll and go on as soon as the condition holds.
constexpr int kConnectWaitMs = 15000;
constexpr double kPi = 3.141592653589793;

// Picks the bin nearest to a bearing in radians. The first and last bins sit on the two end
// angles, so n bins span n - 1 steps and n must be at least 2; the caller checks the count first.
double rangeAt(const QJsonObject& scan, double bearing)
{
    const QJsonArray ranges = scan["ranges"].toArray();
    const int n = ranges.size();
    const double step = (scan["end_angle"].toDouble() - scan["start_angle"].toDouble()) / (n - 1);
    const int bin = static_cast<int>(std::lround((bearing - scan["start_angle"].toDouble()) / step));
    // C++ % keeps the sign, so n is added before the second %. With 400 bins, bin -1 becomes 399
    // and bin 400 becomes 0.
    return ranges[((bin % n) + n) % n].toDouble();
}
}  // namespace

// QObject has to stay the first base for moc. The window w and the rig's start and stop come from
// LiveRig.
class MainWindowStreamTest : public QObject, private LiveRig {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { stopRig(); }
    void sharesTheScansWhileScanning();
    void actionTextIsTranslated();

private:
    QAction* action(const char* name) { return w->findChild<QAction*>(name); }
};

void MainWindowStreamTest::init()
{
    lidarsim::SimConfig c;
    // The walls differ in distance so that a mirrored or rotated scan fails. Millimetres here come
    // back as metres: 1700 is checked as 1.7 and 1100 as 1.1.
    c.scene.frontWallMm = 1700;
    c.scene.rightWallMm = 1100;
    c.scene.pillars.clear();
    std::string error;
    QVERIFY2(startRig(&error, c), error.c_str());
}

void MainWindowStreamTest::sharesTheScansWhileScanning()
{
    QAction* share = action("actionShareLiveStream");
    QVERIFY(share);
    QVERIFY(share->isCheckable());
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), kConnectWaitMs);

    share->trigger();
    auto* label = w->findChild<QLabel*>(QStringLiteral("liveStreamUrl"));
    QVERIFY(label);
    QVERIFY2(label->text().contains(QLatin1String("ws://127.0.0.1:")), qPrintable(label->text()));
    // The port is known only at run time, so the address is cut out of the label text.
    const QString url = label->text().mid(label->text().indexOf(QLatin1String("ws://")));

    QWebSocket client;
    QList<QJsonObject> scans;
    bool closed = false;
    connect(&client, &QWebSocket::binaryMessageReceived, [&](const QByteArray& b) {
        // Byte 0 is the message-data opcode, followed by a 4-byte subscription id and an 8-byte
        // timestamp: 1 + 4 + 8 = 13 bytes before the JSON.
        if (b.size() > 13 && b[0] == 1) scans.append(QJsonDocument::fromJson(b.mid(13)).object());
    });
    connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) {
        if (t.contains(QLatin1String("\"advertise\"")))
            client.sendTextMessage(QStringLiteral(R"({"op":"subscribe","subscriptions":[{"id":3,"channelId":1}]})"));
    });
    connect(&client, &QWebSocket::disconnected, [&] { closed = true; });
    // The braces matter: with round brackets this line would declare a function.
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Sec-WebSocket-Protocol", "foxglove.websocket.v1");
    client.open(request);
    QTRY_VERIFY_WITH_TIMEOUT(scans.size() >= 3, 10000);
    const QJsonObject scan = scans.last();
    QCOMPARE(scan["ranges"].toArray().size(), 400);
    QVERIFY2(std::fabs(rangeAt(scan, 0) - 1.7) < 0.03, qPrintable(QString::number(rangeAt(scan, 0))));
    // The right wall lies at a negative bearing because angles grow counter-clockwise from
    // straight ahead.
    QVERIFY2(std::fabs(rangeAt(scan, -kPi / 2) - 1.1) < 0.03, qPrintable(QString::number(rangeAt(scan, -kPi / 2))));

    // The client does not close the socket itself, so closed can turn true only through the other
    // end.
    share->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
    QVERIFY(label->isHidden());
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->isConnected(), kConnectWaitMs);
}

void MainWindowStreamTest::actionTextIsTranslated()
{
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/translations/cloudwend_en.qm")));
    QCOMPARE(english.translate("LiveStreamShare", "共享实时数据流"), QStringLiteral("Share live stream"));
    QCOMPARE(action("actionShareLiveStream")->text(), QStringLiteral("共享实时数据流"));
    qApp->installTranslator(&english);
    // The language change reaches the window as a posted event, so the text is polled for instead
    // of compared at once.
    QTRY_COMPARE(action("actionShareLiveStream")->text(), QStringLiteral("Share live stream"));
    qApp->removeTranslator(&english);
}

CLOUDWEND_UI_TEST_MAIN(MainWindowStreamTest)
#include "test_mainwindow_stream.moc"
