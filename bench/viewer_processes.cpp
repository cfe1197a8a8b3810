/*
 * Runs a simulated lidar and a viewer connected to it as child processes in one fresh temporary
 * directory, and takes them down again. start() launches the simulator, waits for its pty and only
 * then launches the viewer on it; stop() ends the viewer first, then the simulator, and the
 * destructor calls it too. A pid of -1 stands for no child.
 */
#include "viewer_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSimReadyWaitMs = 5000;
constexpr int kStopWaitMs = 5000;

std::string besideBench(const char* env, const char* relative)
{
    if (const char* path = std::getenv(env)) return path;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / relative).lexically_normal().string();
}

// Returns the child's pid to the parent, or -1 when fork fails. The child never returns: it
// becomes the program or exits with 127, so a missing executable shows only later, through
// childAlive().
pid_t spawn(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env,
            const std::string& output)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer instead of copying the text, which works because env lives in the
    // child until execv.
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

}  // namespace

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void stopChild(pid_t& pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
    // waitpid gives 0 only while the child still runs; the pid after its exit, or -1 when
    // childAlive() has already reaped it, ends the loop.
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

// Reaps the child once it has exited; later calls then get -1 from waitpid and still answer false.
bool childAlive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

ViewerProcesses::~ViewerProcesses() { stop(false); }

bool ViewerProcesses::start(const std::vector<std::string>& simOptions, const std::string& model)
{
    char tmpl[] = "/tmp/cloudwend-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("cloudwend-bench: temporary directory");
        return false;
    }
    dir_ = tmpl;
    const std::string tty = dir_ + "/ttyLIDAR";
    std::vector<std::string> simArgs = {besideBench("LIDARSIM_BIN", "../sim/lidarsim"), "--pty", tty};
    simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
    sim_ = spawn(simArgs, dir_, {}, dir_ + "/lidarsim.out");
    for (int waited = 0; !fs::exists(tty) && waited < kSimReadyWaitMs; waited += 20) sleepMs(20);
    if (!fs::exists(tty)) {
        std::fprintf(stderr, "cloudwend-bench: the virtual lidar made no pty (output in %s)\n", dir_.c_str());
        return false;
    }
    viewer_ = spawn({besideBench("CLOUDWEND_BIN", "../scan/cloudwend"), "--port", tty, "--model", model, "--connect"},
                    dir_,
                    {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config",
                     "XDG_RUNTIME_DIR=" + dir_},
                    dir_ + "/cloudwend.out");
    return viewer_ > 0;
}

// A second call does nothing, since the pids are -1 and the directory name is empty; a directory
// kept with keepDir therefore survives the destructor.
void ViewerProcesses::stop(bool keepDir)
{
    stopChild(viewer_);
    stopChild(sim_);
    if (!keepDir && !dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    dir_.clear();
}

}  // namespace bench
