// The voltage test's reply parsing and result arithmetic.
#include <gtest/gtest.h>

#include "locale_guard.h"
#include "service/upgrade/voltage_check.h"

using namespace cloudwend;

TEST(VoltageParse, ReadingsAndRatios)
{
    struct Row {
        std::string reply;
        std::optional<int> mv;
    };
    const std::vector<Row> readings = {
        {"[Master]:Supply Voltage 1234mv\r\n", 1234},
        {"[Master]:Supply Voltage 1234 mv\r\n", 1234},
        {"[Master]:Supply Voltage mv\r\n", std::nullopt},
        {"[Master]:Voltage Sample Start\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : readings) EXPECT_EQ(parseReadingMv(r.reply), r.mv) << r.reply;

    EXPECT_EQ(parseLoadRatio("[Master]:LoadRatio=0.1"), 0.1);
    EXPECT_EQ(parseLoadRatio("ratio .15 now"), 0.15);
    EXPECT_EQ(parseLoadRatio("[Master]:LoadPwm=35"), std::nullopt);
    EXPECT_EQ(QString::number(100.1 - 0.15, 'g', 4), "99.95");
}

// The firmware's ratios are C-locale text: under a locale with a decimal comma they read
// the same, and digit runs beyond double's range neither throw nor pass for a ratio.
TEST(VoltageParse, LoadRatiosUnderAGermanLocaleAndOutOfRange)
{
    testing_support::LocaleGuard german;
    ASSERT_TRUE(german.ok()) << "the locale " << testing_support::kGermanLocale
                             << " is missing: run scripts/setup-deps.sh";
    const std::string many(400, '1'), zeros(400, '0');
    const struct {
        std::string reply;
        std::optional<double> ratio;
    } cases[] = {
        {"[Master]:LoadPwm=35\r\n[Master]:LoadRatio=0.15\r\n", 0.15},
        {"LoadRatio=60.00", 60.0},
        {"LoadRatio=8.50 then 0.05", 8.5},            // the first number with a point
        {"LoadRatio=0,15", std::nullopt},             // a comma is no decimal point of the firmware
        {"x.y .5", 0.5},                              // a point without a digit after it is skipped
        {"LoadRatio=" + many + ".5", std::nullopt},   // a whole part no double holds
        {"LoadRatio=0." + zeros + "1", 0.0},           // a fraction too small for a double
        {"LoadRatio=" + zeros + ".25", 0.25},
        {"LoadRatio=" + many, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<double> got;
        EXPECT_NO_THROW(got = parseLoadRatio(c.reply)) << c.reply.substr(0, 40);
        EXPECT_EQ(got, c.ratio) << c.reply.substr(0, 40);
    }
}

TEST(VoltageParse, MeanIsTruncatedBeforeTheOffset)
{
    EXPECT_EQ(voltageResult(1200 + 1210 + 1190 + 1205 + 1195, 5), 1450);
    EXPECT_EQ(voltageResult(1200 + 1201 + 1201 + 1201 + 1201, 5), 1450);
    EXPECT_EQ(voltageResult(0, 0), 0);
}
