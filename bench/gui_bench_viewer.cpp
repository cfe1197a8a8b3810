// The whole viewer as a user runs it: a real `cloudwend` process (offscreen) connected to a
// `lidarsim` process showing the virtual lidar's fastest model (K8 at rate code 3, 20000
// samples per second), measured from the outside through /proc.
//
//   viewer_cpu_percent          CPU of the viewer over 20 s of streaming, in % of one core
//   viewer_rss_mb               resident memory after 60 s of streaming (goal <= 100 MB)
//   viewer_rss_growth_mb_10min  RSS after 10 min minus RSS after 1 min (goal <= 1 MB; more is
//                               a leak). Long: runs only when asked for by its exact name.
//
// The viewer is started with --connect (OK in the start-up dialog, then connect), in a
// temporary directory that is also its HOME, so neither its log nor its settings land in
// the user's. The executables are found beside this one (../scan/cloudwend,
// ../sim/lidarsim) unless CLOUDWEND_BIN / LIDARSIM_BIN name them. Children get SIGTERM when
// the bench dies.
#include "bench.h"
#include "viewer_processes.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using bench::childAlive;
using bench::sleepMs;

constexpr int kStreamingWaitMs = 40000;
constexpr int kWarmUpMs = 5000;
constexpr int kCpuWindowMs = 20000;
constexpr int kRssAfterMs = 60000;
constexpr int kGrowthFirstMs = 60000;
constexpr int kGrowthLastMs = 600000;
// K8 at 20000 samples/s sends about 45 KB/s; a tenth of that means the viewer scans.
constexpr long kStreamingBytesPerSecond = 5000;

// utime + stime in clock ticks (fields 14 and 15 of /proc/PID/stat, counted after the
// command name's closing parenthesis).
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

long statusKb(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// Bytes the virtual lidar has written (its packet stream to the pty).
long writtenBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (in >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

class ViewerRun {
public:
    ViewerRun()
    {
        if (!processes_.start({"--model", "K8", "--rate-code", "3"}, "K8")) return;
        streaming_ = waitForStreaming();
        streamingSince_ = Clock::now();
    }
    ViewerRun(const ViewerRun&) = delete;
    ViewerRun& operator=(const ViewerRun&) = delete;

    bool ok() const { return streaming_ && childAlive(processes_.viewer()); }
    pid_t viewer() const { return processes_.viewer(); }
    // Sleeps until the stream has run for ms; false when the viewer died meanwhile.
    bool streamedFor(int ms)
    {
        const auto until = streamingSince_ + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (!childAlive(processes_.viewer())) return false;
            sleepMs(std::min<long>(
                1000, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1));
        }
        return childAlive(processes_.viewer());
    }
    double rssMb() const { return statusKb(processes_.viewer(), "VmRSS") / 1024.0; }
    bool stillStreaming() const
    {
        const long before = writtenBytes(processes_.sim());
        sleepMs(1000);
        return writtenBytes(processes_.sim()) - before >= kStreamingBytesPerSecond;
    }
    void explainFailure(const char* figure) const
    {
        std::fprintf(stderr, "%s: the viewer did not stream from the virtual lidar (output in %s)\n", figure,
                     processes_.dir().c_str());
    }

private:
    bool waitForStreaming() const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStreamingWaitMs);
        while (Clock::now() < deadline && childAlive(processes_.viewer()))
            if (stillStreaming()) return true;
        return false;
    }

    bench::ViewerProcesses processes_;
    bool streaming_ = false;
    Clock::time_point streamingSince_;
};

// viewer_cpu_percent and viewer_rss_mb (registered one after the other) share one run when
// both are asked for; viewer_rss_mb ends it, so no later figure shares the CPU with it.
std::shared_ptr<ViewerRun>& sharedSlot()
{
    static std::shared_ptr<ViewerRun> run;
    return run;
}

std::shared_ptr<ViewerRun> sharedRun()
{
    std::shared_ptr<ViewerRun>& run = sharedSlot();
    if (!run || !run->ok()) run = std::make_shared<ViewerRun>();
    return run;
}

void cpuPercent()
{
    auto run = sharedRun();
    if (!run->ok() || !run->streamedFor(kWarmUpMs)) return run->explainFailure("viewer_cpu_percent");
    const long ticks0 = cpuTicks(run->viewer());
    const auto t0 = Clock::now();
    if (!run->streamedFor(kWarmUpMs + kCpuWindowMs)) return run->explainFailure("viewer_cpu_percent");
    const long ticks1 = cpuTicks(run->viewer());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!run->stillStreaming()) return run->explainFailure("viewer_cpu_percent");
    bench::report("viewer_cpu_percent", 100.0 * (ticks1 - ticks0) / sysconf(_SC_CLK_TCK) / seconds, "%");
}

void rssMb()
{
    auto run = sharedRun();
    sharedSlot().reset();
    if (!run->ok() || !run->streamedFor(kRssAfterMs) || !run->stillStreaming())
        return run->explainFailure("viewer_rss_mb");
    bench::report("viewer_rss_mb", run->rssMb(), "MB");
}

void rssGrowth()
{
    ViewerRun run;
    if (!run.ok() || !run.streamedFor(kGrowthFirstMs)) return run.explainFailure("viewer_rss_growth_mb_10min");
    const double first = run.rssMb();
    // One line a minute on stderr, so a leak's slope is visible while it runs.
    for (int minute = 2; minute <= kGrowthLastMs / 60000; ++minute) {
        if (!run.streamedFor(minute * 60000)) return run.explainFailure("viewer_rss_growth_mb_10min");
        std::fprintf(stderr, "viewer rss after %d min: %.2f MB\n", minute, run.rssMb());
    }
    if (!run.stillStreaming()) return run.explainFailure("viewer_rss_growth_mb_10min");
    bench::report("viewer_rss_growth_mb_10min", run.rssMb() - first, "MB");
}

bench::Register cpu("viewer_cpu_percent", cpuPercent);
bench::Register rss("viewer_rss_mb", rssMb);
bench::Register growth("viewer_rss_growth_mb_10min", rssGrowth, bench::Runs::OnlyWhenNamed);

}  // namespace
