// The viewer process started as the run command starts it (port and model given, the
// start-up dialog accepted), against the virtual lidar on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "temp_files.h"
#include "virtual_lidar.h"

namespace {

std::string tempDir() { return testing_support::tempDir("cloudwend-e2e"); }
using testing_support::slurp;

// The viewer in its own working directory and home, offscreen.
pid_t startViewer(const std::string& dir, const std::string& port)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string out = dir + "/viewer.out";
        freopen(out.c_str(), "w", stdout);
        freopen(out.c_str(), "a", stderr);
        execl(CLOUDWEND_VIEWER, CLOUDWEND_VIEWER, "--port", port.c_str(), "--model", "K7", "--connect",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

template <typename Pred>
bool waitFor(Pred pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

void stopViewer(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!waitFor([&] { return !alive(pid); }, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

TEST(Viewer, StartsMeasuringAndLogsAsConfigured)
{
    const std::string dir = tempDir();
    lidarsim::VirtualLidar sim;
    ASSERT_TRUE(sim.startPty(dir + "/lidar"));
    const pid_t viewer = startViewer(dir, dir + "/lidar");
    ASSERT_GT(viewer, 0);

    // The dialog identifies the device, the window connects, the device streams.
    EXPECT_TRUE(waitFor([&] { return sim.isStreaming() && sim.revolutionsSent() > 10; }, 20000))
        << slurp(dir + "/viewer.out");
    EXPECT_GE(sim.commandCount(0x90), 1);  // device information
    EXPECT_GE(sim.commandCount(0x92), 1);  // health
    EXPECT_GE(sim.commandCount(0x60), 1);  // scan
    EXPECT_TRUE(alive(viewer));

    const std::string log = slurp(dir + "/lumirak.log");
    EXPECT_NE(log.find(" INFO [default] logging to lumirak.log"), std::string::npos) << log;
    // Debug lines keep the logging library's longer format: user, host, function and place
    // come between the logger and the message.
    const size_t message = log.find("] disableDataGrabbing");
    ASSERT_NE(message, std::string::npos) << log;
    const size_t start = log.rfind('\n', message) + 1;
    const std::string line = log.substr(start, message - start);
    EXPECT_NE(line.find(" DEBUG [default] ["), std::string::npos) << line;
    stopViewer(viewer);
}

TEST(Viewer, SurvivesTheDeviceBeingUnplugged)
{
    const std::string dir = tempDir();
    lidarsim::VirtualLidar sim;
    ASSERT_TRUE(sim.startPty(dir + "/lidar"));
    const pid_t viewer = startViewer(dir, dir + "/lidar");
    ASSERT_TRUE(waitFor([&] { return sim.isStreaming() && sim.revolutionsSent() > 5; }, 20000))
        << slurp(dir + "/viewer.out");
    sim.unplug();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(alive(viewer)) << slurp(dir + "/viewer.out");
    const std::string log = slurp(dir + "/lumirak.log");
    EXPECT_NE(log.find("the device is gone"), std::string::npos) << log;
    stopViewer(viewer);
}
