/*
 * Passes each line to the installed sink or, without one, to the console; g_sinkLock is held
 * during the sink call, so a sink must not call log() or setLogSink().
 */
#include "driver_log.h"

#include <cstdio>
#include <mutex>

namespace lumirak {

namespace {
std::mutex g_sinkLock;
LogSink g_sink;
}  // namespace

void setLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> l(g_sinkLock);
    g_sink = std::move(sink);
}

void log(LogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> l(g_sinkLock);
    if (g_sink) {
        g_sink(level, line);
        return;
    }
    std::FILE* out = level == LogLevel::Debug ? stdout : stderr;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

}  // namespace lumirak
