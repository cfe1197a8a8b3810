// The acquisition thread against the virtual lidar over a pseudo-terminal.
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <vector>
#include <QtTest>

#include "lidar_models.h"
#include "lumirak_driver.h"
#include "acquisition/main_interface_thread.h"
#include "strict_sim.h"
#include "virtual_lidar.h"

namespace {

// Records a signal like QSignalSpy, but through a queued connection: the acquisition emits
// on its own thread, and the records are only touched on the test's thread.
template <typename... Args>
class QueuedSpy : public QObject, public QList<QList<QVariant>> {
public:
    // The argument types are deduced from the signal's pointer, so a spy is declared without
    // naming them. Records are appended on the thread that constructed the spy, which must
    // therefore be the test's thread.
    template <typename Sender>
    QueuedSpy(Sender* sender, void (Sender::*signal)(Args...))
    {
        // Passing `this` as the context ties the connection to the spy's thread and lifetime. The
        // tests declare their spies after the Rig, so the spies are destroyed first and whatever
        // the thread emits while it shuts down finds no receiver.
        QObject::connect(
            sender, signal, this, [this](Args... a) { append(QList<QVariant>{QVariant::fromValue(a)...}); },
            Qt::QueuedConnection);
    }
    // Processes events until a new record arrives or `timeoutMs` passed.
    bool wait(int timeoutMs)
    {
        // Only records that arrive during this call count. One that is already in the list does
        // not end the wait, so callers look at the list before they wait.
        const int before = size();
        QElapsedTimer t;
        t.start();
        // Nothing is delivered outside processEvents, since the queued records are events of this
        // thread. The size can change only inside this loop or another event-processing call.
        while (size() == before && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // One pass may append several records at once, so the size is compared with `>` and not
        // with `before + 1`.
        return size() > before;
    }
};
using StatusSpy = QueuedSpy<bool, QString, bool>;

// One simulated unit, one driver instance and one running acquisition thread per test. Member
// order matters: `dir` is declared before `sim` and so outlives it, and the directory with the
// port's path is removed only after the simulator has gone.
struct Rig {
    QTemporaryDir dir;
    lidarsim::VirtualLidar sim;
    // Owned by the Rig: created in the constructor and deleted in the destructor body, before
    // `sim` and `dir` are destroyed.
    MainInterfaceThread* thread = nullptr;
    QString port;

    explicit Rig(const lidarsim::SimConfig& cfg) : sim(testing_support::simConfig(cfg))
    {
        // The path lies in this Rig's own temporary directory, so rigs never share a port name.
        port = dir.filePath(QStringLiteral("lidar"));
        std::string error;
        // A constructor cannot fail a QtTest check in a way that stops the caller, so a simulator
        // that does not start ends the whole run here.
        if (!sim.startPty(port.toStdString(), &error)) qFatal("virtual lidar: %s", error.c_str());
        // The driver instance exists before the thread starts and is destroyed after the thread is
        // deleted, so the thread never runs without it.
        lumirak::driver_instance::create();
        thread = new MainInterfaceThread;
        // A QThread object lives in the thread that created it. Without this move its slots,
        // called through queued connections, would run on the test's thread. It has to happen
        // before start(), while the object still belongs to the calling thread.
        thread->moveToThread(thread);
        thread->start(QThread::TimeCriticalPriority);
    }
    ~Rig()
    {
        // Both calls are posted from the same thread to the same object, so they run in this
        // order: disconnect first, then leave the thread. Default Settings are passed because this
        // is a disconnect.
        QMetaObject::invokeMethod(thread, "connectDataConnectionSlot", Qt::QueuedConnection,
                                  Q_ARG(Settings, Settings()), Q_ARG(bool, false));
        QMetaObject::invokeMethod(thread, "exitThreadSlot", Qt::QueuedConnection);
        // The wait has to come before the delete, because Qt aborts the program when a QThread is
        // destroyed while running.
        thread->wait(10000);
        delete thread;
        lumirak::driver_instance::destroy();
    }
    // Settings that point at this Rig's simulator. A test that needs another port changes the
    // returned copy, as the open-failure test does.
    Settings settings(const QString& model, bool heartbeat = false, bool intensity = false) const
    {
        Settings s;
        s.port = port;
        s.model = model;
        s.number = 230400;
        s.heartbeat = heartbeat;
        s.intensity = intensity;
        return s;
    }
    // Only posts the request and returns at once. The outcome has to be read from the status
    // signal, so spies must be connected before this call or they can miss the first records.
    void request(const Settings& s, bool connect)
    {
        QMetaObject::invokeMethod(thread, "connectDataConnectionSlot", Qt::QueuedConnection, Q_ARG(Settings, s),
                                  Q_ARG(bool, connect));
    }
};

// Waits until the spy holds a status whose message is `text`.
bool waitForStatus(StatusSpy& spy, const QString& text, int timeoutMs = 8000)
{
    // The timer limits the whole search, not each wait, so a stream of other statuses cannot
    // extend it.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        // The whole list is searched each time, so a status that arrived before the call is found
        // too, whatever came after it. Waiting twice for the same text would be satisfied by the
        // first record; countStatus is there for repeats.
        for (const auto& args : spy)
            if (args.at(1).toString() == text) return true;
        // The result is not needed: a new record and a 100 ms pause both lead back to the loop's
        // time check.
        spy.wait(100);
    }
    return false;
}

// Counts exact matches in the records received so far and processes no events itself, so the
// caller must first leave time for late ones.
int countStatus(const StatusSpy& spy, const QString& text)
{
    int n = 0;
    for (const auto& args : spy)
        if (args.at(1).toString() == text) ++n;
    return n;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in `_data` supplies the rows for the
// test of the same name. Every test that talks to a device builds its own Rig, so no connection or
// driver state passes from one to the next.
class AcquisitionTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. Queued signals and Q_ARG values are copied through Qt's
    // meta-type system, so types must be registered before any request is posted.
    void initTestCase() { cloudwend::registerMetaTypes(); }

    // Follows one session from request to disconnect: identity signals first, then revolutions at
    // full speed, then the single closing status.
    void identifiesStartsAndHandsOverRevolutions()
    {
        lidarsim::SimConfig cfg;
        cfg.modelCode = 5;  // K7
        // The high byte is the major version and the low byte the minor one: 0x02 is 2 and 0x28 is
        // 40, hence "2.40" in the text and 2 and 40 in the version signal below.
        cfg.firmware = 0x0228;
        cfg.hardware = 3;
        // One decimal digit per byte, joined without separators into "2024061200000042".
        cfg.serial = {2, 0, 2, 4, 0, 6, 1, 2, 0, 0, 0, 0, 0, 0, 4, 2};
        cfg.frequencyCentiHz = 1000;
        cfg.motorDirection = 0;
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        QueuedSpy device(rig.thread, &MainInterfaceThread::sendingDeviceStatusInfo);
        QueuedSpy version(rig.thread, &MainInterfaceThread::sendingVersion);
        QueuedSpy motor(rig.thread, &MainInterfaceThread::sendingMotorDIR);
        QueuedSpy scans(rig.thread, &MainInterfaceThread::sendingScanInfo);

        rig.request(rig.settings(QStringLiteral("K7")), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功")));
        // waitForStatus accepts a match anywhere in the list, so first() also checks that no other
        // status came before a connected, non-waiting one.
        QCOMPARE(status.first().at(0).toBool(), true);
        QCOMPARE(status.first().at(2).toBool(), false);

        // Signals from one thread are queued in the order they were emitted. Once the success
        // status is here, a device record sent before it is here as well, and no processing is
        // needed in between.
        QCOMPARE(device.count(), 1);
        const auto d = device.first();
        QCOMPARE(d.at(0).toString(), QStringLiteral("K7"));
        QCOMPARE(d.at(1).toString(),
                 QStringLiteral("     [待机] 型号: K7    固件版本: 2.40   硬件版本: 3   序列号: 2024061200000042"
                                "   曝光: 正常曝光模式"));
        QCOMPARE(d.at(2).toString(), QStringLiteral("2024061200000042"));
        QCOMPARE(d.at(3).toInt(), 0);
        QCOMPARE(d.at(5).toBool(), true);  // normal exposure
        QCOMPARE(version.count(), 1);
        QCOMPARE(version.first().at(0).value<uchar>(), uchar(2));
        QCOMPARE(version.first().at(1).value<uchar>(), uchar(40));
        QCOMPARE(motor.count(), 1);
        QCOMPARE(motor.first().at(0).toBool(), true);  // direction byte 0 -> true

        // A few revolutions at 10 Hz: 4000 samples/s -> about 400 points each. A motor that
        // spins up from rest turns slower at first and says so in the revolutions' CT: those
        // are the ramp's, and one with jitter is never exactly at its set value.
        const lidarsim::SimConfig unit = rig.sim.config();
        // The count is tested first, so last() is never called on an empty list. The frequency
        // field is in tenths of a hertz, the 1000 in hundredths: 10 Hz is 100 in the one and 1000
        // in the other.
        auto lastAtSpeed = [&] {
            return scans.count() >= 6 &&
                   testing_support::atSpeed(unit, scans.last().at(0).value<QVector<node_info>>().first().scan_frequency, 1000);
        };
        QElapsedTimer t;
        // The unit's own spin-up time is added to the limit, so a slow ramp does not use up the 8
        // seconds. When time runs out the loop just ends and the checks below fail.
        t.start();
        while (!lastAtSpeed() && t.elapsed() < 8000 + unit.spinUpMs) scans.wait(200);
        QVERIFY(scans.count() >= 6);
        const auto nodes = scans.last().at(0).value<QVector<node_info>>();
        QCOMPARE(scans.last().at(1).toInt(), nodes.size());
        // Ten points are always allowed, and the speed tolerance adds its share of 400. With a
        // tolerance of 0 the range is 390 to 410; with 0.025 it is 20 points either way, 380 to
        // 420.
        const int slack = 10 + static_cast<int>(std::ceil(400 * testing_support::frequencyTolerance(unit)));
        QVERIFY2(nodes.size() >= 400 - slack && nodes.size() <= 400 + slack, qPrintable(QString::number(nodes.size())));
        // A handed-over revolution begins with its start point.
        QCOMPARE(int(nodes.first().sync_flag), 1);
        if (unit.frequencyJitterPct > 0)
            QVERIFY2(testing_support::atSpeed(unit, nodes.first().scan_frequency, 1000),
                     qPrintable(QString::number(nodes.first().scan_frequency)));
        else
            QCOMPARE(int(nodes.first().scan_frequency), 100);

        // One disconnect request: exactly one "已断开", waiting.
        rig.request(rig.settings(QStringLiteral("K7")), false);
        QVERIFY(waitForStatus(status, QStringLiteral("已断开")));
        // Leaves time for a second status to arrive. Without this pause the count of exactly one
        // would pass before a repeat could be seen.
        QTest::qWait(300);
        QCOMPARE(countStatus(status, QStringLiteral("已断开")), 1);
        for (const auto& args : status)
            if (args.at(1).toString() == QStringLiteral("已断开")) QCOMPARE(args.at(2).toBool(), true);
        // The status may arrive before the driver has stopped scanning, so the flag is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!lumirak::driver_instance::get()->isScanning(), 5000);
    }

    // The unit starts with the setting off while the user asks for it on. The result is checked on
    // both sides: in the simulator's configuration and in the driver's flag, with at least one
    // 0xD9 command received.
    void heartbeatIsSettledToTheUsersChoice()
    {
        lidarsim::SimConfig cfg;
        cfg.modelCode = 8;  // H7Max
        cfg.heartbeatProtection = false;
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        rig.request(rig.settings(QStringLiteral("H7Max"), true), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功"), 15000));
        // The device takes the setting on its own thread: give a loaded machine time.
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.config().heartbeatProtection, 3000);
        QVERIFY(lumirak::driver_instance::get()->isHeartbeatEnabled());
        QVERIFY(rig.sim.commandCount(0xD9) >= 1);
    }

    void unpluggedDeviceReportsThePort()
    {
        Rig rig(lidarsim::SimConfig{});
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        rig.request(rig.settings(QStringLiteral("K7")), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功")));
        // Lets the stream run for a moment, so the port is lost during scanning and not during the
        // start-up.
        QTest::qWait(300);
        rig.sim.unplug();
        QVERIFY(waitForStatus(status, QStringLiteral("端口异常， 请检查雷达连接")));
    }

    // The simulator runs but is not used, as the port is replaced by a path that does not exist.
    // The expected status has two lines, and waitForStatus compares the whole text, so the cause
    // with its path is checked too.
    void openFailureSaysConnectFailed()
    {
        Rig rig(lidarsim::SimConfig{});
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        Settings s = rig.settings(QStringLiteral("K7"));
        s.port = QStringLiteral("/dev/ttyNOPE_cloudwend");
        rig.request(s, true);
        QVERIFY(waitForStatus(status, QStringLiteral("连接雷达失败\n端口 /dev/ttyNOPE_cloudwend 不存在 (雷达是否已接上?)")));
        QCOMPARE(rig.thread->state(), int(MainInterfaceThread::StateStopped));
    }

    void halfMillimetreForK7F()
    {
        lidarsim::SimConfig cfg;
        cfg.modelCode = 17;
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        rig.request(rig.settings(QStringLiteral("K7F")), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功")));
        // The flags are read from the driver after the success status, when the start-up has set
        // them for the model.
        auto* d = lumirak::driver_instance::get();
        QVERIFY(d->isHalfMillimetreDistance());
        QVERIFY(d->isAngleCorrectionEnabled());
    }

    void timeOfFlightRateFallsBackTo20K()
    {
        lidarsim::SimConfig cfg;
        cfg.modelCode = 100;  // VK36
        cfg.faults.ignoredCommands = {0xD1};  // the sample-rate read never answers
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        QueuedSpy device(rig.thread, &MainInterfaceThread::sendingDeviceStatusInfo);
        rig.request(rig.settings(QStringLiteral("VK36")), true);
        // The longer limit leaves room for the reads that get no answer.
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功"), 15000));
        QCOMPARE(device.count(), 1);
        QCOMPARE(device.first().at(3).toInt(), 3);  // 20K
        // The read is tried exactly twice before the fallback is used; the connection still
        // succeeds.
        QCOMPARE(rig.sim.commandCount(0xD1), 2);
        auto* d = lumirak::driver_instance::get();
        QVERIFY(d->isHalfMillimetreDistance());
        QVERIFY(!d->isAngleCorrectionEnabled());
    }

    // The start-up refines a catalogue name by the user's choice; the points are timed by
    // the refined name's rate, as the labels are, so a K3 on a code-9 board is timed at 9K.
    void pointsAreTimedByTheRefinedName_data()
    {
        // The column names and types must agree with the QFETCH lines of the test. This is also
        // why the point times below carry a `u`: a plain literal is an int and does not fit a uint
        // column.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("streamRate");
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("pointTimeNs");
        // The point time is one second divided by the rate, in whole nanoseconds: 1000000000 /
        // 9000 = 111111, the fraction dropped. In the same way 5000 gives 200000 and 4000 gives
        // 250000.
        QTest::newRow("K3 on a code-9 board") << 9 << QStringLiteral("K3") << 9000 << QStringLiteral("K3") << 111111u;
        QTest::newRow("K5-NN-3") << 9 << QStringLiteral("K5-NN-3") << 5000 << QStringLiteral("K5-NN-3") << 200000u;
        QTest::newRow("W5-NN-3") << 9 << QStringLiteral("W5-NN-3") << 5000 << QStringLiteral("W5-NN-3") << 200000u;
        QTest::newRow("K30F on a K7F board") << 17 << QStringLiteral("K30F") << 5000 << QStringLiteral("K30F")
                                             << 200000u;
        QTest::newRow("K3 chosen, a K7 answers") << 5 << QStringLiteral("K3") << 4000 << QStringLiteral("K7")
                                                 << 250000u;
    }
    void pointsAreTimedByTheRefinedName()
    {
        QFETCH(int, code);
        QFETCH(QString, chosen);
        QFETCH(int, streamRate);
        QFETCH(QString, name);
        QFETCH(uint, pointTimeNs);
        lidarsim::SimConfig cfg;
        cfg.modelCode = static_cast<uint8_t>(code);
        cfg.firmware = 0x0102;
        cfg.streamRate = streamRate;
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        QueuedSpy device(rig.thread, &MainInterfaceThread::sendingDeviceStatusInfo);
        QueuedSpy scans(rig.thread, &MainInterfaceThread::sendingScanInfo);
        rig.request(rig.settings(chosen), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功"), 15000));
        QCOMPARE(device.count(), 1);
        // In the last row the chosen K3 gives way to the K7 that answers; in the others the user's
        // choice stands.
        QCOMPARE(device.first().at(0).toString(), name);
        QCOMPARE(lumirak::driver_instance::get()->pointTimeNs(), pointTimeNs);
        // The stamps of one packet's points lie one point time apart.
        QElapsedTimer t;
        t.start();
        while (scans.count() < 2 && t.elapsed() < 8000) scans.wait(200);
        QVERIFY(scans.count() >= 2);
        const auto nodes = scans.last().at(0).value<QVector<node_info>>();
        // Guards the fixed indexes below, which would otherwise read past the end of a short
        // revolution.
        QVERIFY(nodes.size() > 3);
        QCOMPARE(nodes[2].stamp - nodes[1].stamp, uint64_t{pointTimeNs});
    }

    // A unit streams at its own rate (--stream-rate: what the unit of that kind delivers,
    // whatever the host's table says). The host's point times and its rate label must match
    // the rate measured from the stream: the points of a revolution times the revolutions per
    // second its start packet's CT reports (no wall clock: the suite runs under load).
    void pointTimesAndLabelsMatchTheMeasuredRate_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("rateCode");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("unitRate");
        // A rate code has no meaning without its model: code 0 goes with 4000 points a second on a
        // K7, 8000 on a K8 and 10000 on a VK36. Each row therefore gives the model code, the rate
        // code and the resulting rate together.
        const struct {
            int code;
            int rateCode;
            const char* chosen;
            int unitRate;
        } rows[] = {
            {5, 0, "K7", 4000},      {5, 1, "K7", 8000},      {5, 2, "K7", 9000},      {7, 0, "K7Max", 4000},
            {7, 2, "K7Max", 9000},   {8, 0, "H7Max", 4000},   {8, 1, "H7Max", 6000},   {13, 0, "K8", 8000},
            {13, 1, "K8", 16000},    {13, 3, "K8", 20000},    {100, 0, "VK36", 10000}, {100, 3, "VK36", 20000},
            {101, 0, "VK40", 10000}, {102, 1, "VK90", 16000}, {9, 0, "K3", 9000},      {10, 0, "K30", 10000},
            {15, 0, "K5", 5000},     {17, 0, "K30F", 5000},
        };
        for (const auto& r : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1 code %2").arg(QLatin1String(r.chosen)).arg(r.rateCode)))
                << r.code << r.rateCode << QString::fromLatin1(r.chosen) << r.unitRate;
    }
    void pointTimesAndLabelsMatchTheMeasuredRate()
    {
        QFETCH(int, code);
        QFETCH(int, rateCode);
        QFETCH(QString, chosen);
        QFETCH(int, unitRate);
        lidarsim::SimConfig cfg;
        cfg.modelCode = static_cast<uint8_t>(code);
        cfg.sampleRateCode = static_cast<uint8_t>(rateCode);
        cfg.firmware = 0x0228;
        cfg.streamRate = unitRate;
        Rig rig(cfg);
        QueuedSpy status(rig.thread, &MainInterfaceThread::dataConnectionStatusSignal);
        QueuedSpy device(rig.thread, &MainInterfaceThread::sendingDeviceStatusInfo);
        QueuedSpy scans(rig.thread, &MainInterfaceThread::sendingScanInfo);
        rig.request(rig.settings(chosen), true);
        QVERIFY(waitForStatus(status, QStringLiteral("开启雷达成功"), 15000));
        QCOMPARE(device.count(), 1);
        const std::string name = device.first().at(0).toString().toStdString();
        // The rate code as the host reports it, not the one from the row, so the label check
        // covers what the acquisition passed on.
        const int reportedCode = device.first().at(3).toInt();

        QElapsedTimer t;
        t.start();
        while (scans.count() < 8 && t.elapsed() < 10000) scans.wait(200);
        QVERIFY(scans.count() >= 8);
        // Revolutions 3..7 (the first may be cut by the start): the median of their rates.
        std::vector<double> rates;
        // Index 7 is the last one used, which is why eight revolutions are awaited above.
        for (int k = 3; k < 8; ++k) {
            const auto nodes = scans[k].at(0).value<QVector<node_info>>();
            QVERIFY(!nodes.isEmpty());
            // The frequency is in tenths of a hertz, so 400 points at a value of 100 give 400 *
            // 100 / 10 = 4000 points a second.
            rates.push_back(nodes.size() * nodes.first().scan_frequency / 10.0);
        }
        std::sort(rates.begin(), rates.end());
        // The middle of five sorted values is rates[2], so up to two outliers on one side cannot
        // pull the result away.
        const double measured = rates[rates.size() / 2];
        // The stream is first checked against the row, within 3 percent (under 120 points a second
        // at 4000). Only then does it serve as the reference for the host's own figures.
        QVERIFY2(std::fabs(measured - unitRate) < unitRate * 0.03,
                 qPrintable(QStringLiteral("measured %1 points/s").arg(measured)));

        // Turns the point time back into a rate: 250000 ns is 4000 points a second.
        const double timed = 1e9 / lumirak::driver_instance::get()->pointTimeNs();
        QVERIFY2(std::fabs(timed - measured) < measured * 0.05,
                 qPrintable(QStringLiteral("points timed at %1/s, stream %2/s").arg(timed).arg(measured)));
        const int labelled = lumirak::models::identifiedRate(name, reportedCode).samplesPerSecond;
        QVERIFY2(std::fabs(labelled - measured) < measured * 0.05,
                 qPrintable(QStringLiteral("labelled %1/s, stream %2/s").arg(labelled).arg(measured)));
        const std::string label = lumirak::models::sampleRateLabel(code, reportedCode);
        // An empty label is accepted and not compared. All rates in the table are multiples of
        // 1000, so the division loses nothing: 4000 becomes "4K".
        if (!label.empty()) QCOMPARE(QString::fromStdString(label), QStringLiteral("%1K").arg(unitRate / 1000));
    }

    // handOver is static and works on a plain array, so this test needs neither a Rig nor a
    // running thread.
    void handOverRules()
    {
        node_info n{};
        // The raw angle holds 64ths of a degree shifted left by one, with the check bit lowest.
        // 360 degrees is 23040, stored as 46081, which still fits 16 bits.
        n.raw_angle_q6 = static_cast<uint16_t>(2 * 23040 + 1);  // exactly 360 degrees
        n.sync_flag = 1;
        std::vector<node_info> nodes(3600, n);
        // A single point is not handed over as a revolution; two are enough.
        QVERIFY(MainInterfaceThread::handOver(nodes.data(), 1).isEmpty());
        const auto two = MainInterfaceThread::handOver(nodes.data(), 2);
        QCOMPARE(two.size(), 2);
        QCOMPARE(int(two[0].raw_angle_q6), 1);  // 0 degrees, check bit kept
        QCOMPARE(MainInterfaceThread::handOver(nodes.data(), 3599).size(), 3599);
        // 100 degrees is below a full turn, so it comes back unchanged as 12801, while 360 wraps
        // to 0.
        nodes[5].raw_angle_q6 = 2 * 100 * 64 + 1;
        QCOMPARE(int(MainInterfaceThread::handOver(nodes.data(), 10)[5].raw_angle_q6), 2 * 100 * 64 + 1);
    }
};

// Sets up a QCoreApplication, so the tests have an event loop for the queued records but need no
// display.
QTEST_GUILESS_MAIN(AcquisitionTest)
#include "acquisition_test.moc"
