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
    conf.setToDefault();  // enabled, file and stdout, "%datetime %level [%logger] %msg", flush every entry
    // One format for every level (the library's default differs for debug lines).
    conf.set(el::Level::Global, el::ConfigurationType::Format, "%datetime %level [%logger] %msg");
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
