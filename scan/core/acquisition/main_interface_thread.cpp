#include "acquisition/main_interface_thread.h"

#include <QCoreApplication>
#include <QDebug>
#include <exception>
#include <vector>

#include "doctor/connection_cause.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "acquisition/stream_diagnosis.h"
#include "shell/driver_owner.h"
#include "startup/device_probe.h"
#include "timing.h"

using lumirak::LumirakDriver;
namespace models = lumirak::models;

namespace {
constexpr uint32_t kIdentifyTimeoutMs = 2000;
constexpr uint32_t kFetchTimeoutMs = 2000;
constexpr int kHandOverPauseMs = 50;
constexpr int kRevolutionBufferNodes = 3600;
constexpr int kMinHandOverNodes = 2;
constexpr int kMaxHandOverNodes = 3999;
constexpr int kReadAttempts = 2;
constexpr uint16_t kFullTurnStored = 2 * lumirak::kFullTurnQ6;  // 360 degrees in the stored q6 form

void debugLine(const QString& line) { qDebug().noquote() << line; }

// Reads a value with up to two attempts.
template <typename Read, typename T>
bool readTwice(Read read, T& value)
{
    for (int i = 0; i < kReadAttempts; ++i) {
        if (read(value) == ResultOk) return true;
    }
    return false;
}
}  // namespace

MainInterfaceThread::MainInterfaceThread(QObject* parent) : QThread(parent), errorLink_(std::make_shared<ErrorLink>())
{
    errorLink_->target = this;
    cloudwend::registerMetaTypes();
    if (std::shared_ptr<LumirakDriver> d = cloudwend::DriverOwner::instance().acquire()) registerErrorHandler(d);
}

MainInterfaceThread::~MainInterfaceThread()
{
    std::shared_ptr<LumirakDriver> driver;
    {
        std::lock_guard<std::mutex> l(errorLink_->m);
        errorLink_->target = nullptr;
        driver = errorLink_->driver.lock();
    }
    if (driver) driver->setScanErrorCallback(nullptr);
}

void MainInterfaceThread::run()
{
    running_ = true;
    exec();
}

void MainInterfaceThread::registerErrorHandler(const std::shared_ptr<LumirakDriver>& driver)
{
    {
        std::lock_guard<std::mutex> l(errorLink_->m);
        errorLink_->driver = driver;
    }
    std::weak_ptr<ErrorLink> link = errorLink_;
    driver->setScanErrorCallback([link] {
        const std::shared_ptr<ErrorLink> l = link.lock();
        if (!l) return;
        std::lock_guard<std::mutex> guard(l->m);
        if (l->target) l->target->driverErrorHandler();
    });
}

// Runs on the driver's reception thread: only state and a queued signal.
void MainInterfaceThread::driverErrorHandler()
{
    if (lumirak::driver_instance::get()) {
        state_ = StateStopped;
        started_ = false;
        debugLine(QStringLiteral("Exit scanning thread!!!!!"));
    }
    emit dataConnectionStatusSignal(false, tr("端口异常， 请检查雷达连接"), false);
}

QVector<node_info> MainInterfaceThread::handOver(const node_info* nodes, int count)
{
    QVector<node_info> out;
    if (count < kMinHandOverNodes || count > kMaxHandOverNodes) return out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        node_info n = nodes[i];
        if (n.raw_angle_q6 >= kFullTurnStored) n.raw_angle_q6 = static_cast<uint16_t>(n.raw_angle_q6 - kFullTurnStored);
        out.append(n);
    }
    return out;
}

void MainInterfaceThread::connectDataConnectionSlot(Settings globalSettings, bool shallConnect)
{
    globalSettings_ = globalSettings;
    // Held for the whole request: the window may replace the process-wide driver after a
    // port error while this thread still stops the old one.
    std::shared_ptr<LumirakDriver> holder = cloudwend::DriverOwner::instance().ensureShared();
    LumirakDriver* driver = holder.get();
    // The window re-creates the driver after a port error: the handler must follow it.
    registerErrorHandler(holder);
    if (driver->isScanning()) driver->setHeartbeatEnabled(false);
    if (!shallConnect) {
        state_ = StateStopped;
        return;
    }

    try {
        const std::string model = globalSettings_.model.toStdString();
        if (!driver->isConnected()) {
            const QByteArray port = globalSettings_.port.toUtf8();
            if (driver->connect(port.constData(), static_cast<uint32_t>(globalSettings_.number), false) != ResultOk) {
                state_ = StateStopped;
                // The cause goes on a second line: the log alone knew it.
                QString text = tr("连接雷达失败");
                const QString cause = cloudwend::connectionFailureCause(driver->lastChannelError(), globalSettings_.port);
                if (!cause.isEmpty()) text += QLatin1Char('\n') + cause;
                emit dataConnectionStatusSignal(false, text, false);
                return;
            }
            // The chosen model's decoding, as the start-up set it on its own connect.
            cloudwend::probe::applyDecoding(*driver, globalSettings_.decoding);
            // A single-channel lidar answers no command: it streams once the port is open.
            const bool commanded = !globalSettings_.decoding.skipResponseHeader;
            if (commanded && !identify(driver)) {
                // The port opened and nothing answered: say why on a second line.
                emit dataConnectionStatusSignal(
                    false, tr("连接雷达失败") + QLatin1Char('\n') + cloudwend::silentLidarCause(globalSettings_.port, driver->isNetwork()),
                    false);
                return;
            }
            if (commanded && models::readsMotorDirection(model)) {
                uint8_t dir = 0;
                if (readTwice([&](uint8_t& v) { return driver->requestMotorDirection(v, kIdentifyTimeoutMs); }, dir))
                    emit sendingMotorDIR(dir == 0);
            }
        }
        settleHeartbeat(driver);
        // Point stamps need the model's sample time and the line's byte time.
        driver->updateTransferTiming();
        driver->setIntensityMode(globalSettings_.intensity);
        // A lost start, or a late reply of an earlier exchange read in place of the scan's
        // header, fails one start: the next one stops, drains and starts afresh.
        bool startedScan = false;
        for (int attempt = 0; attempt < kReadAttempts && !startedScan; ++attempt)
            startedScan = driver->startScanning(false, kIdentifyTimeoutMs) == ResultOk;
        if (startedScan) {
            state_ = StateScanning;
            started_ = true;
            emit dataConnectionStatusSignal(true, tr("开启雷达成功"), false);
            acquisitionLoop(driver);
        } else {
            debugLine(QStringLiteral("start Lidar is failed! Exit!! ......"));
            // Shown by the window like a failed open: the cause and what to do.
            emit dataConnectionStatusSignal(
                false, tr("开启雷达失败") + QLatin1Char('\n') + cloudwend::silentLidarCause(globalSettings_.port, driver->isNetwork()),
                false);
        }
    } catch (...) {
        state_ = StateStopped;
        started_ = false;
        emit dataConnectionStatusSignal(false, tr("端口异常, 请检查雷达连接"), false);
    }
}

bool MainInterfaceThread::identify(LumirakDriver* driver)
{
    lumirak::DeviceInfo info;
    // A unit that has just been stopped, or a busy line, can miss one request.
    if (!readTwice([&](lumirak::DeviceInfo& v) { return driver->requestDeviceInfo(v, kIdentifyTimeoutMs); }, info)) {
        debugLine(QStringLiteral("[LUMIRAK] get DeviceInfo Error"));
        return false;
    }
    driver->setHalfMillimetreDistance(false);
    driver->setPlainMillimetreDistance(false);
    // The exposure-mode byte reads non-zero for normal exposure, as everywhere else in the
    // program; devices without exposure modes count as normal.
    uint8_t exposure = 1;

    const int code = info.model;
    const int major = info.firmwareMajor();
    const int minor = info.firmwareMinor();
    // The name the start-up gave this unit from the same choice (K7-UU, N7Max, N7F, W5-NN-3,
    // K3, K30F): the window's rules follow the refined name, not the catalogue's.
    const QString name = QString::fromStdString(models::startupName(code, globalSettings_.model.toStdString(),
                                                                    globalSettings_.number,
                                                                    globalSettings_.intensity, major, minor));
    // The points are timed by the refined name's rate (a K3 on a code-9 board: 9K, not 5K).
    driver->setRefinedModelName(name.toStdString());
    int rate = 0;
    auto readRate = [&](int fallback) {
        uint8_t v = 0;
        rate = readTwice([&](uint8_t& b) { return driver->requestSampleRate(b, kIdentifyTimeoutMs); }, v) ? v
                                                                                                          : fallback;
    };
    auto rateLine = [&] {
        const std::string label = models::sampleRateLabel(code, rate);
        if (!label.empty()) debugLine(QStringLiteral("Current Sampling Rate : %1 ").arg(QString::fromStdString(label)));
    };
    if (code == lumirak::ModelK7 || code == lumirak::ModelK7Max || code == lumirak::ModelH7Max) {
        readRate(0);
        rateLine();
    } else if (code == lumirak::ModelK8) {
        driver->setHalfMillimetreDistance(true);
        readRate(0);
        uint8_t mode = 0;
        if (readTwice([&](uint8_t& b) { return driver->requestExposureMode(b, kIdentifyTimeoutMs); }, mode))
            exposure = mode;
        rateLine();
    } else if (code == lumirak::ModelK7F) {
        driver->setHalfMillimetreDistance(true);
    } else if (models::isTimeOfFlight(code)) {
        rate = models::sampleRateCodeOnReadFailure(code);
        driver->setHalfMillimetreDistance(true);
        driver->setAngleCorrectionEnabled(false);
        readRate(models::sampleRateCodeOnReadFailure(code));
        rateLine();
    }

    const std::string selected = globalSettings_.model.toStdString();
    if (models::angleCorrectionOffByName(selected)) driver->setAngleCorrectionEnabled(false);
    if (models::halfMillimetreByName(selected)) driver->setHalfMillimetreDistance(true);

    const QString serial = QString::fromStdString(info.serialText());
    debugLine(QStringLiteral("[LUMIRAK] Connection established:"));
    debugLine(QStringLiteral("Firmware version: %1.%2").arg(major).arg(minor));
    debugLine(QStringLiteral("Hardware version: %1").arg(info.hardware_version));
    debugLine(QStringLiteral("Model: %1").arg(name));
    debugLine(QStringLiteral("Serial: %1").arg(serial));

    const QString exposureText = exposure ? tr("正常曝光模式") : tr("低曝光模式");
    const QString status = tr("     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6")
                               .arg(name)
                               .arg(major)
                               .arg(minor)
                               .arg(info.hardware_version)
                               .arg(serial)
                               .arg(exposureText);
    emit sendingDeviceStatusInfo(name, status, serial, rate, 0.0, exposure != 0);
    // The unit's own zero offset where it keeps one, read as the start-up reads it; the
    // window keeps a calibration file's correction itself.
    const float offset = cloudwend::probe::readZeroOffset(*driver, code, major, minor);
    emit sendingVersion(static_cast<uchar>(major), static_cast<uchar>(minor), info.hardware_version, offset);
    return true;
}

void MainInterfaceThread::settleHeartbeat(LumirakDriver* driver)
{
    const bool want = globalSettings_.heartbeat;
    if (want == driver->isHeartbeatEnabled() || !models::settlesHeartbeat(globalSettings_.model.toStdString())) return;
    uint8_t report = 0;
    int r = driver->toggleHeartbeat(report, kIdentifyTimeoutMs);
    if (r != ResultOk) return;
    // The device answers 0 when its heartbeat mode is now on.
    if (want) {
        if (report != 0) r = driver->toggleHeartbeat(report, kIdentifyTimeoutMs);
        if (report == 0 && r == ResultOk) driver->setHeartbeatEnabled(true);
    } else {
        if (report == 0) r = driver->toggleHeartbeat(report, kIdentifyTimeoutMs);
        if (report != 0 && r == ResultOk) driver->setHeartbeatEnabled(false);
    }
}

void MainInterfaceThread::acquisitionLoop(LumirakDriver* driver)
{
    if (state_ != StateScanning) return;
    state_ = StateLooping;
    batchSize_ = kRevolutionBufferNodes;
    std::vector<node_info> buffer(static_cast<size_t>(batchSize_));
    // Bytes that keep coming without a single decoded point are named once, with their
    // likely cause, instead of an empty plot for ever.
    cloudwend::StreamWatch watch;
    watch.restart(driver->streamCounters(), lumirak::timing::nowMs());
    try {
        while (state_ == StateLooping) {
            size_t count = buffer.size();
            if (driver->fetchScan(buffer.data(), count, kFetchTimeoutMs) == ResultOk) {
                QVector<node_info> nodes = handOver(buffer.data(), static_cast<int>(count));
                if (!nodes.isEmpty()) emit sendingScanInfo(nodes, nodes.size());
            }
            const cloudwend::StreamProblem problem = watch.check(driver->streamCounters(), lumirak::timing::nowMs());
            if (problem != cloudwend::StreamProblem::None) {
                const QString text =
                    cloudwend::streamProblemText(problem, globalSettings_.intensity, globalSettings_.number);
                debugLine(text);
                emit streamProblemSignal(text);
            }
            lumirak::timing::pauseMs(kHandOverPauseMs);
            QCoreApplication::processEvents();
        }
    } catch (const std::exception& e) {
        debugLine(QStringLiteral("Exception thrown while starting LUMIRAK. ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        debugLine(QStringLiteral("Exception thrown while trying to get scan"));
    }
    buffer.clear();
    buffer.shrink_to_fit();
    stopAcquisitionLoop(driver);
}

void MainInterfaceThread::stopAcquisitionLoop(LumirakDriver* driver)
{
    emit dataConnectionStatusSignal(false, tr("已断开"), true);
    QCoreApplication::processEvents();
    if (driver && driver->isConnected()) driver->stopScanning();
    QCoreApplication::processEvents();
    state_ = StateStopped;
    started_ = false;
}

void MainInterfaceThread::globalSettingsChangedSlot(Settings) {}

void MainInterfaceThread::exitThreadSlot()
{
    emit dataConnectionStatusSignal(false, QString(), false);
    state_ = StateStopped;
    exitRequested_ = true;
    exit(0);
}

void MainInterfaceThread::showAdditionalInformationTimerSlot() {}
void MainInterfaceThread::dataRateTimerSlot() {}
