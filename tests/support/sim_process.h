#pragma once
// A virtual lidar (`lidarsim`) run as its own process for tests that drive whole programs:
// started with the given arguments, ready once it has said so on its stdout; SIGTERM and a
// wait when the object goes, or a SIGKILL (a power cut) on request.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// CLOUDWEND_SIM_STRICT=1 (the CTest label "strict"): every virtual lidar a test starts is as
// strict as a real unit (lidarsim --strict) and runs, with the host's waits, in real time.
inline bool simStrict()
{
    const char* e = std::getenv("CLOUDWEND_SIM_STRICT");
    return e && std::strcmp(e, "1") == 0;
}

// The time scale a test runs its host and its virtual lidar at: the one it asks for, or 1.0
// against a strict lidar.
inline double testTimeScale(double wanted) { return simStrict() ? 1.0 : wanted; }

// "CLOUDWEND_TIME_SCALE=F" for a shell command line that runs the host tool.
inline std::string timeScaleEnv(const char* wanted)
{
    return std::string("CLOUDWEND_TIME_SCALE=") + (simStrict() ? "1" : wanted);
}

// lidarsim's arguments as the test gives them, with --strict and real time when asked.
inline std::vector<std::string> simArguments(std::vector<std::string> args)
{
    if (!simStrict()) return args;
    args.push_back("--strict");
    args.push_back("--time-scale");
    args.push_back("1");
    return args;
}

class SimProcess {
public:
    SimProcess(const std::string& program, const std::vector<std::string>& givenArgs)
    {
        const std::vector<std::string> args = simArguments(givenArgs);
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--pty") link_ = args[i + 1];
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string seen;
        char buf[256];
        while (seen.find("ready") == std::string::npos) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    ~SimProcess()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The power goes: no chance to tidy up. The link to the dead pseudo-terminal goes with
    // it (opening it said "no such file" before as well): left behind, it would name whatever
    // pseudo-terminal gets that number next, another test's lidar among them, and a program
    // that opens the port again would talk to that one.
    void kill9()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (!link_.empty()) unlink(link_.c_str());
    }

private:
    pid_t pid_ = -1;
    std::string link_;  // the --pty link, if any
};

}  // namespace testing_support
