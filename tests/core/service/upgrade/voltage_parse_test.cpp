// The voltage test's reply parsing and result arithmetic.
#include <gtest/gtest.h>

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

TEST(VoltageParse, MeanIsTruncatedBeforeTheOffset)
{
    EXPECT_EQ(voltageResult(1200 + 1210 + 1190 + 1205 + 1195, 5), 1450);
    EXPECT_EQ(voltageResult(1200 + 1201 + 1201 + 1201 + 1201, 5), 1450);
    EXPECT_EQ(voltageResult(0, 0), 0);
}
