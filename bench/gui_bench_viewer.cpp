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

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSimReadyWaitMs = 5000;
constexpr int kStreamingWaitMs = 40000;
constexpr int kWarmUpMs = 5000;
constexpr int kCpuWindowMs = 20000;
constexpr int kRssAfterMs = 60000;
constexpr int kGrowthFirstMs = 60000;
constexpr int kGrowthLastMs = 600000;
constexpr int kStopWaitMs = 5000;
// K8 at 20000 samples/s sends about 45 KB/s; a tenth of that means the viewer scans.
constexpr long kStreamingBytesPerSecond = 5000;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string besideBench(const char* env, const char* relative)
{
    if (const char* path = std::getenv(env)) return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / relative).lexically_normal().string();
}

pid_t spawn(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env,
            const std::string& output)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t& pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        sleepMs(50);
    }
    pid = -1;
}

bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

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
        char tmpl[] = "/tmp/cloudwend-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string tty = dir_ + "/ttyLIDAR";
        sim_ = spawn({besideBench("LIDARSIM_BIN", "../sim/lidarsim"), "--pty", tty, "--model", "K8", "--rate-code", "3"},
                     dir_, {}, dir_ + "/lidarsim.out");
        for (int waited = 0; !fs::exists(tty) && waited < kSimReadyWaitMs; waited += 50) sleepMs(50);
        if (!fs::exists(tty)) return;
        viewer_ = spawn({besideBench("CLOUDWEND_BIN", "../scan/cloudwend"), "--port", tty, "--model", "K8", "--connect"},
                        dir_,
                        {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                         "XDG_RUNTIME_DIR=" + dir_},
                        dir_ + "/cloudwend.out");
        streaming_ = waitForStreaming();
        streamingSince_ = Clock::now();
    }
    ~ViewerRun()
    {
        stop(viewer_);
        stop(sim_);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    ViewerRun(const ViewerRun&) = delete;
    ViewerRun& operator=(const ViewerRun&) = delete;

    bool ok() const { return streaming_ && alive(viewer_); }
    pid_t viewer() const { return viewer_; }
    // Sleeps until the stream has run for ms; false when the viewer died meanwhile.
    bool streamedFor(int ms)
    {
        const auto until = streamingSince_ + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (!alive(viewer_)) return false;
            sleepMs(std::min<long>(
                1000, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1));
        }
        return alive(viewer_);
    }
    double rssMb() const { return statusKb(viewer_, "VmRSS") / 1024.0; }
    bool stillStreaming() const
    {
        const long before = writtenBytes(sim_);
        sleepMs(1000);
        return writtenBytes(sim_) - before >= kStreamingBytesPerSecond;
    }
    void explainFailure(const char* figure) const
    {
        std::fprintf(stderr, "%s: the viewer did not stream from the virtual lidar (output in %s)\n", figure,
                     dir_.c_str());
    }

private:
    bool waitForStreaming() const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStreamingWaitMs);
        while (Clock::now() < deadline && alive(viewer_))
            if (stillStreaming()) return true;
        return false;
    }

    std::string dir_;
    pid_t sim_ = -1;
    pid_t viewer_ = -1;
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
