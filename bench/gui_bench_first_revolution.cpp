// How long a new user waits for the first picture: a real `cloudwend` process (offscreen)
// started with --connect (OK in the start-up dialog, then connect) against a `lidarsim`
// process, from OK to the first revolution drawn, as the viewer logs it ("first revolution
// drawn N ms after OK"). One line per model: K7 (4000 samples/s) and K8 at rate code 3
// (20000 samples/s). Goal: 2000 ms or less.
//
//   first_revolution_ms   from OK to the first revolution drawn
//
// The executables are found beside this one (../scan/cloudwend, ../sim/lidarsim) unless
// CLOUDWEND_BIN / LIDARSIM_BIN name them.
#include "bench.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSimReadyWaitMs = 5000;
constexpr int kFirstRevolutionWaitMs = 30000;
constexpr int kStopWaitMs = 5000;
const char* const kLogLine = "first revolution drawn ";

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

void stop(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        sleepMs(50);
    }
}

// The wait the viewer logged, -1 until it has.
long loggedWaitMs(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find(kLogLine);
            if (at != std::string::npos) return std::atol(line.c_str() + at + std::strlen(kLogLine));
        }
    }
    return -1;
}

long firstRevolutionMs(const std::vector<std::string>& simOptions, const std::string& model)
{
    char tmpl[] = "/tmp/cloudwend-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return -1;
    const std::string dir = tmpl;
    const std::string tty = dir + "/ttyLIDAR";
    std::vector<std::string> simArgs = {besideBench("LIDARSIM_BIN", "../sim/lidarsim"), "--pty", tty};
    simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
    const pid_t sim = spawn(simArgs, dir, {}, dir + "/lidarsim.out");
    for (int waited = 0; !fs::exists(tty) && waited < kSimReadyWaitMs; waited += 20) sleepMs(20);
    long ms = -1;
    if (fs::exists(tty)) {
        const pid_t viewer = spawn({besideBench("CLOUDWEND_BIN", "../scan/cloudwend"), "--port", tty, "--model",
                                    model, "--connect"},
                                   dir,
                                   {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                                    "XDG_RUNTIME_DIR=" + dir},
                                   dir + "/cloudwend.out");
        const auto deadline = Clock::now() + std::chrono::milliseconds(kFirstRevolutionWaitMs);
        while (Clock::now() < deadline && ms < 0 && waitpid(viewer, nullptr, WNOHANG) == 0) {
            sleepMs(50);
            ms = loggedWaitMs({dir + "/lumirak.log", dir + "/cloudwend.out"});
        }
        stop(viewer);
    }
    stop(sim);
    if (ms < 0) std::fprintf(stderr, "first_revolution_ms: no revolution drawn within %d ms (output in %s)\n",
                             kFirstRevolutionWaitMs, dir.c_str());
    else {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return ms;
}

void firstRevolution()
{
    const struct {
        std::vector<std::string> simOptions;
        const char* model;
        const char* label;
    } runs[] = {
        {{"--model", "K7"}, "K7", "ms (K7, 4000 samples/s)"},
        {{"--model", "K8", "--rate-code", "3"}, "K8", "ms (K8, 20000 samples/s)"},
    };
    for (const auto& r : runs) {
        const long ms = firstRevolutionMs(r.simOptions, r.model);
        if (ms >= 0) bench::report("first_revolution_ms", static_cast<double>(ms), r.label);
    }
}

bench::Register figure("first_revolution_ms", firstRevolution);

}  // namespace
