// Sample-rate label from the revolution and the scan-frequency history.
#include <gtest/gtest.h>

#include "live/scan_readouts.h"

using cloudwend::RateReadouts;
using cloudwend::sampleRateFromRevolution;

namespace {

TEST(SampleRateFromRevolution, ModelsThatMeasureTheirRate)
{
    // A count near a nominal size is rounded to it before the multiplication: 351 points at 10 Hz
    // give 360 x 10 = 3600, not 3510, and 489 at 5 Hz give 480 x 5 = 2400. 350 and 420 fit no
    // size, and JZ does not accept 480.
    const struct {
        const char* model;
        int count;
        int f;
        bool changed;
        const char* label;
        double rate;
    } cases[] = {
        {"N7F", 360, 100, true, "3.6K", 3600},
        {"N7F", 480, 100, true, "4.8K", 4800},
        {"N7F", 351, 100, true, "3.6K", 3600},
        {"N7F", 350, 100, false, "old", 1},
        {"N7F", 489, 50, true, "2.4K", 2400},
        {"N7Max", 365, 120, true, "4.3K", 4320},
        {"N7F", 420, 100, false, "old", 1},
        {"N7F", 360, 0, false, "old", 1},
        {"JZ", 360, 100, true, "3.6K", 3600},
        {"JZ", 480, 100, false, "old", 1},
        {"K7", 360, 100, false, "old", 1},
    };
    for (const auto& c : cases) {
        // Start values that no measurement here produces, so a refused revolution shows that it
        // left both outputs untouched.
        QString label = QStringLiteral("old");
        double rate = 1;
        EXPECT_EQ(sampleRateFromRevolution(c.model, c.count, static_cast<uint8_t>(c.f), &label, &rate), c.changed)
            << c.model << " " << c.count;
        EXPECT_EQ(label, QString::fromLatin1(c.label)) << c.model << " " << c.count;
        EXPECT_DOUBLE_EQ(rate, c.rate) << c.model << " " << c.count;
    }
}

TEST(FrequencyHistory, IgnoresImplausibleEstimatesUnlessEmpty)
{
    RateReadouts r;
    // 36000 / 1440 = 25 Hz: taken only because the history is empty.
    EXPECT_EQ(r.frequencyText(36000, 1440, 0), QStringLiteral("25Hz"));
    EXPECT_EQ(r.history().size(), 1);
    EXPECT_EQ(r.frequencyText(4000, 200, 0), QStringLiteral("25Hz")) << "20 Hz is ignored";
    EXPECT_EQ(r.history().size(), 1);
    // 4000 / 400 is 10 Hz, which is plausible and joins the stored 25: (25 + 10) / 2 = 17.5. Had
    // the 20 Hz estimate been kept, the average would be 18.3.
    EXPECT_EQ(r.frequencyText(4000, 400, 100), QStringLiteral("17.5(10.0)Hz"));
    EXPECT_EQ(r.history().size(), 2);
}

TEST(FrequencyHistory, KeepsTheLastFive)
{
    RateReadouts r;
    for (int i = 0; i < 5; ++i) r.frequencyText(4000, 400, 100);  // 10 Hz
    EXPECT_EQ(r.history().size(), 5);
    QString text;
    for (int i = 0; i < 5; ++i) text = r.frequencyText(4000, 500, 80);  // 8 Hz replaces them one by one
    EXPECT_EQ(r.history().size(), 5);
    // The average reaches 8.0 only when all five 10 Hz entries have gone; after the first
    // replacement it would be 9.6.
    EXPECT_EQ(text, QStringLiteral("8.0(8.0)Hz"));
    // A device byte outside 1..199 shows the average alone.
    EXPECT_EQ(r.frequencyText(4000, 500, 200), QStringLiteral("8Hz"));
}

TEST(FrequencyHistory, ShowsTheAverageWithOneDecimalBesideTheDeviceValue)
{
    RateReadouts r;
    // The byte 74 means 7.4 Hz and appears only in the brackets; the history takes the rate
    // divided by the count.
    r.frequencyText(4000, 400, 74);                                           // 10
    EXPECT_EQ(r.frequencyText(4000, 500, 74), QStringLiteral("9.0(7.4)Hz"));  // (10 + 8) / 2
}

}  // namespace
