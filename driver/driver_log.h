#pragma once
// Where the driver's diagnostic lines go. The driver never talks to the user; it reports
// causes here (errno text, port, bytes seen). The application routes them into its log.
#include <functional>
#include <string>

namespace lumirak {

enum class LogLevel { Debug, Warning, Error };

using LogSink = std::function<void(LogLevel, const std::string&)>;

// Replaces the sink; an empty sink restores the default (debug to stdout, the rest to stderr).
void setLogSink(LogSink sink);
void log(LogLevel level, const std::string& line);

}  // namespace lumirak
