/*
 * Joins the simulator, the real driver, the port and the frequency control into one fixture for
 * the motion tests. A procedure under test calls the port, which notes what would be shown and
 * passes stop and connect on to the driver. Stream values travel the other way, from the driver's
 * event through the port's handler to the frequency control. Building a MotionRig starts the pty
 * but does not connect; a test calls connect() or startScanning() when it needs a live link. The
 * rig also changes the time scale and sets it back to 1.0 when it is destroyed.
 */
#pragma once
// A virtual lidar on a pty, a driver connected to it, and a motion port that records what
// the procedures show and answers the window's steps like the main window would.
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "strict_sim.h"
#include "service/motion/frequency_control.h"
#include "lumirak_driver.h"
#include "service/motion/motion_port.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace motiontest {

// Exchanges wait 2000 ms x this scale for a reply.
constexpr double kTimeScale = 0.25;

// Polls every 5 ms against the steady clock. The timeout is in real milliseconds and is not
// multiplied by kTimeScale.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and makes a timeout of 0 still test once.
    return done();
}

// Frequencies are in hundredths of a hertz: the default 740 is 7.40 Hz, inside limits of 3 Hz
// (300) and 16 Hz (1600).
inline lidarsim::SimConfig k7(uint32_t centiHz = 740)
{
    lidarsim::SimConfig cfg;
    cfg.modelCode = 5;  // K7
    cfg.frequencyCentiHz = centiHz;
    cfg.minFrequencyCentiHz = 300;
    cfg.maxFrequencyCentiHz = 1600;
    return cfg;
}

// The driver and control pointers are not owned and stay null until MotionRig fills them in. The
// lists and counters grow until a test clears them.
struct RecordingPort : cloudwend::MotionControlPort {
    lumirak::LumirakDriver* drv = nullptr;
    cloudwend::FrequencyControl* control = nullptr;
    std::string portPath;
    bool deviceOpens = true;

    int stopCalls = 0;
    int connectCalls = 0;
    int reattachCalls = 0;
    std::vector<double> shown;
    std::vector<double> dialog;
    QStringList messages;
    QStringList rates;
    std::vector<bool> directions;
    QStringList log;

    // What the window's event processing between steps may run (a nested tick, say).
    std::function<void()> onRefresh;

    lumirak::LumirakDriver* driver() override { return drv; }
    void refresh() override
    {
        // Calling an empty std::function throws, so the hook is optional.
        if (onRefresh) onRefresh();
    }
    void logLine(const QString& line) override { log << line; }
    void message(const QString& text) override { messages << text; }
    void showFrequency(double hz) override { shown.push_back(hz); }
    void setDialogFrequency(double hz) override { dialog.push_back(hz); }
    void showRate(const QString& label) override { rates << label; }
    void directionChanged(bool clockwise) override { directions.push_back(clockwise); }
    void reattachDriverEvents(lumirak::LumirakDriver& d) override
    {
        ++reattachCalls;
        // Old handlers go first; attaching twice would otherwise hand every stream value to the
        // control twice.
        d.StreamEvent.disconnect_all();
        d.StreamEvent.connect([this](int v) {
            if (control) control->onStreamValue(v);
        });
    }
    // The acquisition thread's stop ends the reception on the shared driver.
    void stopAcquisition() override
    {
        // Counts the request even when nothing is scanning, so stopCalls tells how often a
        // procedure asked, not how often the driver stopped.
        ++stopCalls;
        if (drv && drv->isScanning()) drv->stopScanning();
    }
    bool connectIdle() override
    {
        // Counted before the deviceOpens check, so refused attempts are included.
        ++connectCalls;
        if (!deviceOpens) {
            messages << QStringLiteral("雷达异常");
            return false;
        }
        // A driver that is already connected is reused as it is; otherwise the pty is opened at
        // 230400 baud.
        return drv && (drv->isConnected() || drv->connect(portPath.c_str(), 230400) == lumirak::ResultOk);
    }
};

// Member order matters: control is built from port, so port must be declared before it.
struct MotionRig {
    lidarsim::VirtualLidar sim;
    lumirak::LumirakDriver driver;
    RecordingPort port;
    cloudwend::FrequencyControl control{port};
    std::string dir;

    explicit MotionRig(const lidarsim::SimConfig& cfg) : sim(testing_support::simConfig(cfg))
    {
        testing_support::setTestTimeScale(kTimeScale);
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/cloudwend-motion-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
        port.portPath = dir + "/lidar";
        std::string error;
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed start is recorded and construction goes on.
        EXPECT_TRUE(sim.startPty(port.portPath, &error)) << error;
        port.drv = &driver;
        port.control = &control;
        control.setModel(QStringLiteral("K7"));
    }
    ~MotionRig()
    {
        // Disconnects while port and control still exist. Members are destroyed in reverse order,
        // so both are gone before the driver whose event handler points to them.
        driver.disconnect();
        sim.stop();
        // rmdir takes away an empty directory only, so it comes after the simulator has stopped.
        rmdir(dir.c_str());
        lumirak::timing::setScale(1.0);
    }
    bool connect() { return driver.connect(port.portPath.c_str(), 230400) == lumirak::ResultOk; }
    bool startScanning()
    {
        if (!connect()) return false;
        // The handler is attached before the scan starts, so the first stream values are not
        // missed. The count is then reset to leave out this setup call.
        port.reattachDriverEvents(driver);
        port.reattachCalls = 0;
        return driver.startScanning() == lumirak::ResultOk && waitFor([&] { return sim.isStreaming(); });
    }
    // Starts from a fresh FaultConfig, so any other fault set earlier goes back to its default.
    void setSilent(bool on)
    {
        lidarsim::FaultConfig f;
        f.silent = on;
        sim.setFaults(f);
    }
};

}  // namespace motiontest
