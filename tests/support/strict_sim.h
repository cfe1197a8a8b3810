#pragma once
// In-process virtual lidars and the host's time scale under the CTest label "strict"
// (CLOUDWEND_SIM_STRICT=1, see sim_process.h): a test hands its lidar configuration and its
// time scale through these, and meets a lidar as strict as a real unit, in real time.
#include <chrono>
#include <cmath>
#include <thread>

#include "sim_process.h"
#include "strict_mode.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace testing_support {

inline lidarsim::SimConfig simConfig(lidarsim::SimConfig config)
{
    if (simStrict()) lidarsim::applyStrict(config);
    return config;
}

inline void setTestTimeScale(double wanted) { lumirak::timing::setScale(testTimeScale(wanted)); }

// The share by which a lidar's revolutions (and so its points per revolution) may be off its
// set frequency: a unit with jitter turns off its set value by up to the jitter and wanders
// around that by a quarter of it. 0 for an exact motor.
inline double frequencyTolerance(const lidarsim::SimConfig& config) { return config.frequencyJitterPct * 1.25 / 100.0; }

// Whether a revolution whose start packet says `ctDeciHz` (0.1 Hz) was taken at speed by a
// lidar set to `setCentiHz`: a spinning-up motor turns slower and says so in its CT.
inline bool atSpeed(const lidarsim::SimConfig& config, int ctDeciHz, uint32_t setCentiHz)
{
    const double set = setCentiHz / 10.0;
    return std::abs(ctDeciHz - set) <= set * frequencyTolerance(config) + 1.0;
}

// Sleeps until a motor that started at `since` has finished its spin-up (nothing for a lidar
// that has none): a unit takes no frequency step while it accelerates.
inline void waitForSpinUp(const lidarsim::SimConfig& config, std::chrono::steady_clock::time_point since)
{
    if (config.spinUpMs <= 0) return;
    const auto end = since + std::chrono::microseconds(static_cast<int64_t>(config.spinUpMs * lumirak::timing::scale() * 1000.0)) +
                     std::chrono::milliseconds(150);
    std::this_thread::sleep_until(end);
}

}  // namespace testing_support
