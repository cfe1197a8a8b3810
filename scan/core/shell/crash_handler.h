#pragma once
// Process-wide crash handling (POSIX signals).
//
// On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT the handler, on an alternate stack:
//  1. writes "HH:mm:ss:zzz.dmp" (local time) in the working directory with only
//     async-signal-safe calls: the signal, its code, the faulting address, the thread id
//     and a backtrace;
//  2. starts the crash-report program (if one was given) with
//     `<program> --crash-report <signal hex> <address hex>`; that process shows the
//     message box, since no toolkit call is safe inside a signal handler;
//  3. runs the teardown callback (stop the lidar, close its port) under an alarm, so a
//     teardown that deadlocks in the broken process cannot keep it alive;
//  4. ends the process with the signal's default action.
// A second fatal signal during the handler goes straight to step 4.
#include <string>

namespace cloudwend {
namespace crash {

constexpr const char* kCrashReportSwitch = "--crash-report";
// Bound on the teardown inside the crashed process.
constexpr unsigned kTeardownLimitSeconds = 3;

struct Options {
    std::string reportProgram;          // absolute path of the program to start; empty: none
    void (*teardown)() = nullptr;       // run after the dump; may be null
};

// Installs the handler for the fatal signals. Call once, early, from the main thread.
bool install(const Options& options);

// Dump file name for a time of day: "HH:mm:ss:zzz.dmp" into `out` (at least 17 bytes).
// Async-signal-safe; exposed for tests.
void formatDumpName(long secondsOfDay, long milliseconds, char* out);

}  // namespace crash
}  // namespace cloudwend
