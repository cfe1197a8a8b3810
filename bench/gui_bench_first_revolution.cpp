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
#include "viewer_processes.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstRevolutionWaitMs = 30000;
const char* const kLogLine = "first revolution drawn ";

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
    bench::ViewerProcesses run;
    long ms = -1;
    if (run.start(simOptions, model)) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kFirstRevolutionWaitMs);
        while (Clock::now() < deadline && ms < 0 && waitpid(run.viewer(), nullptr, WNOHANG) == 0) {
            bench::sleepMs(50);
            ms = loggedWaitMs({run.dir() + "/lumirak.log", run.dir() + "/cloudwend.out"});
        }
    }
    if (ms < 0)
        std::fprintf(stderr, "first_revolution_ms: no revolution drawn within %d ms (output in %s)\n",
                     kFirstRevolutionWaitMs, run.dir().c_str());
    run.stop(ms < 0);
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
