// The logging configuration as the program applies it: the library's default formats per
// level (Debug, Verbose and Trace keep their longer ones), our file and its size limit.
#include <gtest/gtest.h>

#include <easylogging++.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "logging.h"

TEST(Logging, LibraryFormatsPerLevelAndOurFile)
{
    char dir[] = "/tmp/cloudwend-logging-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);  // the log file is relative to the working directory
    char name[] = "cloudwend";
    char* argv[] = {name, nullptr};
    cloudwend::initLogging(1, argv);

    el::Logger* logger = el::Loggers::getLogger("default");
    ASSERT_NE(logger, nullptr);
    el::base::TypedConfigurations* c = logger->typedConfigurations();
    const struct {
        el::Level level;
        const char* format;
    } cases[] = {
        {el::Level::Info, "%datetime %level [%logger] %msg"},
        {el::Level::Warning, "%datetime %level [%logger] %msg"},
        {el::Level::Error, "%datetime %level [%logger] %msg"},
        {el::Level::Fatal, "%datetime %level [%logger] %msg"},
        {el::Level::Debug, "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg"},
        {el::Level::Verbose, "%datetime %level-%vlevel [%logger] %msg"},
        {el::Level::Trace, "%datetime %level [%logger] [%func] [%loc] %msg"},
    };
    for (const auto& k : cases) {
        const char* levelName = el::LevelHelper::convertToString(k.level);
        EXPECT_EQ(c->logFormat(k.level).userFormat(), k.format) << levelName;
        EXPECT_EQ(c->maxLogFileSize(k.level), 2097152u) << levelName;
        EXPECT_EQ(c->filename(k.level), std::string(cloudwend::kLogFileName)) << levelName;
        EXPECT_TRUE(c->enabled(k.level)) << levelName;
        EXPECT_TRUE(c->toFile(k.level)) << levelName;
        EXPECT_TRUE(c->toStandardOutput(k.level)) << levelName;
        EXPECT_EQ(c->logFlushThreshold(k.level), 0u) << levelName;
    }
    cloudwend::detachDriverLog();
}
