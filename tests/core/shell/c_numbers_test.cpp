// C-locale numbers whatever the process's locale: the parsing and formatting helpers under a
// locale with a decimal comma, and LC_NUMERIC put back after Qt's application object has set
// every category from a German environment.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "locale_guard.h"
#include "shell/c_numbers.h"

using cloudwend::formatCFixed;
using cloudwend::parseCDouble;

namespace {

TEST(CNumbers, ParseAndFormatIgnoreTheLocale)
{
    testing_support::LocaleGuard german;
    ASSERT_TRUE(german.ok()) << "the locale " << testing_support::kGermanLocale
                             << " is missing: run scripts/setup-deps.sh";
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"1.25", 1.25}, {"-0.5", -0.5}, {"+3", 3.0}, {".15", 0.15}, {"1e-3", 0.001}, {"0", 0.0},
        {"1,25", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.5x", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e999", std::nullopt}, {std::string(400, '9'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCDouble(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(formatCFixed(1.25, 6), "1.250000");
    EXPECT_EQ(formatCFixed(-0.1, 6), "-0.100000");
    EXPECT_EQ(formatCFixed(359.5, 0), "360");
    EXPECT_EQ(formatCFixed(2.0, 1), "2.0");
}

// What every program entry does: the application object takes the locale from LC_ALL, and
// keepCNumericLocale() gives numbers their point back while the character set stays UTF-8.
TEST(CNumbers, ApplicationObjectThenKeepCNumericLocale)
{
    {
        testing_support::LocaleGuard probe;  // only checks that the locale exists
        ASSERT_TRUE(probe.ok()) << "the locale " << testing_support::kGermanLocale
                                << " is missing: run scripts/setup-deps.sh";
    }
    setenv("LC_ALL", testing_support::kGermanLocale, 1);
    int argc = 1;
    char name[] = "c_numbers_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_STREQ(std::localeconv()->decimal_point, ",") << "the application object sets the environment's locale";
    cloudwend::keepCNumericLocale();
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%f", 1.25);
    EXPECT_STREQ(buf, "1.250000");
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    std::setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
}

}  // namespace
