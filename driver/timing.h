#pragma once
// Every pause and timeout of the driver and of the service procedures goes through here,
// so tests can run long flows with time scaled down. Production never changes the scale.
#include <chrono>
#include <cstdint>

namespace lumirak {
namespace timing {

// Scale applied to every pause and procedure deadline (1.0 = real time).
void setScale(double scale);
double scale();

// Sleeps for ms (scaled).
void pauseMs(int64_t ms);
// A procedure's wait limit, scaled (at least 1 ms).
uint32_t scaledMs(uint32_t ms);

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
