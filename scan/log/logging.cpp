#include "logging.h"

#include <easylogging++.h>
#include <unistd.h>

#include "driver_log.h"

INITIALIZE_EASYLOGGINGPP

namespace cloudwend {

void initLogging(int argc, char** argv)
{
    START_EASYLOGGINGPP(argc, argv);
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    if (isatty(STDOUT_FILENO)) el::Loggers::addFlag(el::LoggingFlag::ColoredTerminalOutput);

    el::Configurations conf;
    // The library's defaults: enabled, file and stdout, flush every entry, and the format
    // "%datetime %level [%logger] %msg" except for Debug, Verbose and Trace lines, which
    // keep the library's longer formats (user and host, function, source location, the
    // verbose level). Only the file and its size limit are ours; both apply to every level.
    conf.setToDefault();
    conf.set(el::Level::Global, el::ConfigurationType::Filename, kLogFileName);
    conf.set(el::Level::Global, el::ConfigurationType::MaxLogFileSize, kMaxLogFileBytes);
    el::Loggers::setDefaultConfigurations(conf, true);

    lumirak::setLogSink([](lumirak::LogLevel level, const std::string& line) {
        switch (level) {
        case lumirak::LogLevel::Debug: LOG(DEBUG) << line; break;
        case lumirak::LogLevel::Warning: LOG(WARNING) << line; break;
        case lumirak::LogLevel::Error: LOG(ERROR) << line; break;
        }
    });
    LOG(INFO) << "logging to " << kLogFileName;
}

void detachDriverLog()
{
    lumirak::setLogSink({});
}

}  // namespace cloudwend
