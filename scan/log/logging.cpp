#include "logging.h"

#include <easylogging++.h>

#include "driver_log.h"

INITIALIZE_EASYLOGGINGPP

namespace cloudwend {

void initLogging(int argc, char** argv)
{
    START_EASYLOGGINGPP(argc, argv);
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    el::Loggers::addFlag(el::LoggingFlag::ColoredTerminalOutput);

    el::Configurations conf;
    conf.setToDefault();  // enabled, file and stdout, "%datetime %level [%logger] %msg", flush every entry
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
