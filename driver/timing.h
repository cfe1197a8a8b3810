#pragma once
// Every pause and timeout of the driver and of the service procedures goes through here,
// so tests can run long flows with time scaled down. Production never changes the scale.
#include <chrono>
#include <cstdint>
#include <functional>

namespace lumirak {
namespace timing {

// Scale applied to every pause and procedure deadline (1.0 = real time).
void setScale(double scale);
double scale();

// Sleeps for ms (scaled), or hands the scaled pause to this thread's pause hook.
void pauseMs(int64_t ms);

// While alive, pauses on the thread that made it go to `pause` (given the scaled length in
// microseconds) instead of sleeping: a window's thread running a procedure keeps its events
// flowing. Scopes nest; the innermost wins.
class PauseHookScope {
public:
    explicit PauseHookScope(std::function<void(int64_t us)> pause);
    ~PauseHookScope();
    PauseHookScope(const PauseHookScope&) = delete;
    PauseHookScope& operator=(const PauseHookScope&) = delete;

private:
    std::function<void(int64_t)> previous_;
};
// A procedure's wait limit, scaled (at least 1 ms).
uint32_t scaledMs(uint32_t ms);
// How long to wait for a device's reply: scaled like a procedure's wait, but never below
// kReplyFloorMs (or the unscaled wait, if shorter). A faster clock shortens the device's
// pauses; it does not make a busy host read its line sooner.
constexpr uint32_t kReplyFloorMs = 250;
uint32_t replyWaitMs(uint32_t ms);

// Milliseconds since an arbitrary fixed point (monotonic, unscaled).
int64_t nowMs();
// Wall clock in nanoseconds since the Unix epoch.
uint64_t wallClockNs();

// A monotonic stopwatch in milliseconds.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    int64_t elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace timing
}  // namespace lumirak
