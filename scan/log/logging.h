#pragma once
// The program's logging: easylogging++'s "default" logger writing to "lumirak.log" in the
// working directory (at most 2 MiB; the library truncates it when a flush finds it larger)
// and to standard output. The driver's diagnostic lines are routed into the same logger.
namespace cloudwend {

constexpr const char* kLogFileName = "lumirak.log";
constexpr const char* kMaxLogFileBytes = "2097152";

// Hands argc/argv to the library (its own switches such as --v are honoured), sets the
// flags "fatal does not abort" and "coloured terminal output", and applies the
// configuration above to every logger. Call once from main before anything logs.
void initLogging(int argc, char** argv);

// Stops routing driver lines into the log (before the logger goes away at exit).
void detachDriverLog();

}  // namespace cloudwend
