/*
 * Runs one live acquisition: open() connects the shared driver instance and fills in what is known
 * of the device, start() hands the port's work to an acquisition thread, and stop() ends the
 * thread before it releases the driver. Revolutions and failures cross back to the application's
 * thread through Qt's queued signals. The calls belong in that order, and since stopping_ is never
 * cleared an object serves a single run. The rest turns signals into an orderly end of the event
 * loop and reads the options shared by the streaming commands.
 */
#include "live_source.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

#include "acquisition/main_interface_thread.h"
#include "acquisition/meta_types.h"
#include "lumirak_driver.h"
#include "startup/device_probe.h"
#include "startup/model_selection.h"

namespace cli {

namespace {
constexpr int kStopWaitMs = 10000;
constexpr uint32_t kHealthTimeoutMs = 1000;

// The handler does no more than set this flag, because hardly anything else may be done inside a
// signal handler; the timer in quitOnInterrupt() acts on it.
volatile std::sig_atomic_t g_interrupted = 0;
void onSignal(int) { g_interrupted = 1; }
}  // namespace

// Call it once the QCoreApplication exists, as the timer is its child and is deleted with it. A
// signal that arrives before the event loop runs stays in the flag and is acted on by the first
// tick.
void quitOnInterrupt()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        if (g_interrupted) QCoreApplication::exit(kExitOk);
    });
    timer->start(100);
}

bool interrupted() { return g_interrupted != 0; }

LiveSource::~LiveSource() { stop(); }

// When applyDecodingForModel() returns true no identification is made: firmware and serial stay
// unset, health stays "unknown", and direction and zero correction keep their defaults (clockwise,
// 0).
bool LiveSource::open(const DeviceTarget& target, std::string* error)
{
    target_ = target;
    cloudwend::registerMetaTypes();
    lumirak::LumirakDriver* driver = lumirak::driver_instance::create();
    driver->setIntensityMode(target.intensity);
    if (!connectDriver(*driver, target)) {
        // opened_ is still false here, so stop() would not release the instance; it has to be
        // destroyed on the spot.
        lumirak::driver_instance::destroy();
        if (error) *error = "could not open " + target.port;
        return false;
    }
    // Set before the identification so that the stop() on its failure path disconnects and
    // destroys the driver.
    opened_ = true;
    device_.model = target.model.toStdString();
    device_.health = "unknown";
    if (!cloudwend::probe::applyDecodingForModel(*driver, target.model)) {
        cloudwend::probe::Expectation expect;
        expect.comboText = target.model;
        expect.intensity = target.intensity;
        expect.baud = static_cast<int>(target.number);
        cloudwend::probe::Identity id;
        if (!cloudwend::probe::identify(*driver, expect, id)) {
            if (error) *error = "the device on " + target.port + " did not answer the device information request";
            stop();
            return false;
        }
        device_.model = id.model.toStdString();
        device_.firmware = std::to_string(id.major) + "." + std::to_string(id.minor);
        device_.hardware = id.hardversion;
        device_.serial = id.serialNum.toStdString();
        angleOffset_ = id.angleOffset;
        lumirak::DeviceHealth health;
        // A missing health answer does not fail the open; the status then stays "unknown". Status
        // 0 is good, 1 a warning, and every other value an error.
        if (driver->requestHealth(health, kHealthTimeoutMs) == ResultOk) {
            device_.healthCode = health.status;
            device_.health = health.status == 0 ? "good" : health.status == 1 ? "warning" : "error";
        }
        if (cloudwend::selection::isFamilyModel(target.model)) clockwise_ = cloudwend::probe::readMotorDirection(*driver);
    }
    return true;
}

double LiveSource::sampleRateHz() const
{
    const lumirak::LumirakDriver* d = lumirak::driver_instance::get();
    // Nanoseconds per point to points per second: 50000 ns gives 1e9 / 50000 = 20000 Hz. Without a
    // driver or a point time the result is 0, which also avoids the division by zero.
    return d && d->pointTimeNs() ? 1e9 / d->pointTimeNs() : 0;
}

lumirak::StreamCounters LiveSource::counters() const
{
    const lumirak::LumirakDriver* d = lumirak::driver_instance::get();
    return d ? d->streamCounters() : lumirak::StreamCounters();
}

void LiveSource::start(std::function<void(const QVector<node_info>&)> onRevolution,
                       std::function<void(const QString&)> onFailure)
{
    thread_ = new MainInterfaceThread;
    // The thread object is moved into its own thread so that the slots invoked on it below run
    // there and not on the caller's thread.
    thread_->moveToThread(thread_);
    thread_->start();
    QCoreApplication* app = QCoreApplication::instance();
    // With the application as context object the lambdas run on its thread. They are connected
    // before the connection is requested, so that no early signal is lost, and they check
    // stopping_ to drop what is still queued once stop() has begun.
    QObject::connect(thread_, &MainInterfaceThread::dataConnectionStatusSignal, app,
                     [this, onFailure](bool connected, QString message, bool) {
                         if (!connected && !message.isEmpty() && !stopping_) onFailure(message);
                     });
    QObject::connect(thread_, &MainInterfaceThread::streamProblemSignal, app, [this, onFailure](QString text) {
        if (!stopping_) onFailure(text);
    });
    QObject::connect(thread_, &MainInterfaceThread::sendingScanInfo, app, [this, onRevolution](QVector<node_info> nodes, int) {
        if (!stopping_) onRevolution(nodes);
    });
    const Settings settings = acquisitionSettings(target_);
    QMetaObject::invokeMethod(thread_, "connectDataConnectionSlot", Qt::QueuedConnection, Q_ARG(Settings, settings),
                              Q_ARG(bool, true));
}

bool LiveSource::stop()
{
    // Raised first, since ending the connection on purpose must not be reported as a failure.
    stopping_ = true;
    bool ended = true;
    if (thread_) {
        Settings settings;
        settings.port = QString::fromStdString(target_.port);
        settings.model = target_.model;
        // Both requests are queued and run in this order: the data connection is closed, then the
        // thread leaves its loop. The slots are looked up by name at run time, so renaming one
        // breaks this without a compile error.
        QMetaObject::invokeMethod(thread_, "connectDataConnectionSlot", Qt::QueuedConnection, Q_ARG(Settings, settings),
                                  Q_ARG(bool, false));
        QMetaObject::invokeMethod(thread_, "exitThreadSlot", Qt::QueuedConnection);
        ended = thread_->wait(kStopWaitMs);
        // A thread still running cannot be deleted; the process's exit takes it.
        if (ended) delete thread_;
        thread_ = nullptr;
    }
    if (opened_ && ended) {
        if (auto* d = lumirak::driver_instance::get()) d->disconnect();
        lumirak::driver_instance::destroy();
        opened_ = false;
    }
    return ended;
}

}  // namespace cli

namespace cli {

// Options not given leave the defaults in *out. On false *out may already hold the rejected value,
// so the caller must not use it; hasZero is set only after the range check, which accepts both
// -360 and 360.
bool readStreamOptions(const Args& args, StreamOptionValues* out, std::string* error)
{
    if (args.has("zero")) {
        if (!parseDouble(args.value("zero"), &out->zeroDeg) || out->zeroDeg < -360 || out->zeroDeg > 360) {
            *error = "--zero must be a number of degrees (-360 .. 360)";
            return false;
        }
        out->hasZero = true;
    }
    if (args.has("frame-id")) {
        out->frameId = args.value("frame-id");
        if (out->frameId.empty()) {
            *error = "--frame-id must not be empty";
            return false;
        }
    }
    return true;
}

const char* streamOptionsHelp()
{
    return "  --zero DEG      zero correction added to every angle (default: the device's own)\n"
           "  --frame-id ID   frame of reference of the scans (default lidar)\n";
}

}  // namespace cli
