#pragma once
// Processes of the whole-viewer benchmarks: a `lidarsim` on a pty and a `cloudwend` (offscreen)
// connected to it with --connect, both in one temporary directory that is also the viewer's
// HOME, so neither its log nor its settings land in the user's. The executables are found
// beside the bench (../sim/lidarsim, ../scan/cloudwend) unless LIDARSIM_BIN / CLOUDWEND_BIN
// name them. Children get SIGTERM when the bench dies.
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

void sleepMs(int ms);

// Stops a child (SIGTERM, SIGKILL after 5 s) and marks it gone (-1).
void stopChild(pid_t& pid);

bool childAlive(pid_t pid);

class ViewerProcesses {
public:
    ViewerProcesses() = default;
    ~ViewerProcesses();
    ViewerProcesses(const ViewerProcesses&) = delete;
    ViewerProcesses& operator=(const ViewerProcesses&) = delete;

    // Starts the virtual lidar with simOptions and, once its pty is there, the viewer for
    // model. False (with the reason on stderr) when either could not be started.
    bool start(const std::vector<std::string>& simOptions, const std::string& model);
    // Stops both and forgets the directory; it is removed unless keepDir (its outputs explain
    // a failure).
    void stop(bool keepDir);

    const std::string& dir() const { return dir_; }
    pid_t sim() const { return sim_; }
    pid_t viewer() const { return viewer_; }

private:
    std::string dir_;
    pid_t sim_ = -1;
    pid_t viewer_ = -1;
};

}  // namespace bench
