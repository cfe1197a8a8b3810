/*
 * Keeps one process-wide time scale and one pause hook per thread; pauses and wait limits go
 * through the scale, clock readings stay in real time.
 */
#include "timing.h"

#include <atomic>
#include <thread>

namespace lumirak {
namespace timing {

namespace {
std::atomic<double> g_scale{1.0};
thread_local std::function<void(int64_t)> t_pauseHook;
}

void setScale(double s) { g_scale.store(s > 0 ? s : 1.0); }
double scale() { return g_scale.load(); }

void pauseMs(int64_t ms)
{
    if (ms <= 0) return;
    const auto us = static_cast<int64_t>(static_cast<double>(ms) * 1000.0 * scale());
    if (t_pauseHook) {
        t_pauseHook(us);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Takes over the current hook before replacing it, so scopes must end in reverse order and on the
// thread that made them.
PauseHookScope::PauseHookScope(std::function<void(int64_t us)> pause) : previous_(std::move(t_pauseHook))
{
    t_pauseHook = std::move(pause);
}

PauseHookScope::~PauseHookScope() { t_pauseHook = std::move(previous_); }

uint32_t scaledMs(uint32_t ms)
{
    const double v = static_cast<double>(ms) * scale();
    // Limited before the cast, since converting a double beyond the uint32_t range is undefined.
    return v < 1.0 ? 1u : v > 4.0e9 ? 4000000000u : static_cast<uint32_t>(v);
}

uint32_t replyWaitMs(uint32_t ms)
{
    // At scale 0.01, 2000 ms scales to 20 and is raised to 250, while 100 ms stays 100.
    const uint32_t floor = ms < kReplyFloorMs ? ms : kReplyFloorMs;
    const uint32_t scaled = scaledMs(ms);
    return scaled > floor ? scaled : floor;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t wallClockNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace timing
}  // namespace lumirak
