// Naming why bytes arrive but nothing decodes, from the driver's stream counters.
#include <gtest/gtest.h>

#include "acquisition/stream_diagnosis.h"

using cloudwend::StreamProblem;

namespace {
// Builds counters in the order bytes, packets, checksum failures, points, so the rows below read
// as four plain numbers.
lumirak::StreamCounters counts(uint64_t bytes, uint64_t packets, uint64_t failures, uint64_t points)
{
    lumirak::StreamCounters c;
    c.bytes = bytes;
    c.packets = packets;
    c.checksumFailures = failures;
    c.points = points;
    return c;
}
}  // namespace

TEST(StreamDiagnosis, NamesTheLikelyCauseOnlyWhenBytesArriveWithoutAPoint)
{
    // Each row is the change over a period, not a running total. The same counts, 100 packets all
    // failing, give no verdict after 1500 ms but SampleLayout after 2000 ms. Decoded points rule
    // out a problem even with 40 failures in 100 packets.
    const struct {
        const char* what;
        lumirak::StreamCounters delta;
        int64_t elapsedMs;
        StreamProblem expected;
    } cases[] = {
        {"points decode", counts(20000, 100, 40, 2000), 3000, StreamProblem::None},
        {"too early to tell", counts(20000, 100, 100, 0), 1500, StreamProblem::None},
        {"silent line: a timeout, not a decoding problem", counts(0, 0, 0, 0), 5000, StreamProblem::None},
        {"a few stray bytes", counts(40, 0, 0, 0), 5000, StreamProblem::None},
        {"headers found, every checksum fails", counts(20000, 100, 100, 0), 2000, StreamProblem::SampleLayout},
        {"noise with hardly a header", counts(20000, 1, 1, 0), 2500, StreamProblem::BaudRate},
        {"no header at all", counts(5000, 0, 0, 0), 2500, StreamProblem::BaudRate},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloudwend::diagnoseStream(c.delta, c.elapsedMs), c.expected) << c.what;
}

TEST(StreamDiagnosis, TheWatchReportsOnceAndDecodedPointsRestartTheQuietTime)
{
    cloudwend::StreamWatch watch;
    // The watch takes running totals and absolute times, unlike diagnoseStream, and works out the
    // differences from this starting point.
    watch.restart(counts(1000, 10, 0, 900), 0);
    EXPECT_EQ(watch.check(counts(9000, 60, 50, 900), 1000), StreamProblem::None);   // too early
    EXPECT_EQ(watch.check(counts(9000, 60, 50, 1400), 1500), StreamProblem::None);  // points: quiet time restarts
    EXPECT_EQ(watch.check(counts(30000, 200, 190, 1400), 3000), StreamProblem::None) << "only 1.5 s quiet";
    // Measured from the reading at 1500 ms: 2100 ms quiet, 31000 bytes, 200 packets, 200 failures
    // and no point. Measured from the start, the 500 points decoded earlier would hide the
    // problem.
    EXPECT_EQ(watch.check(counts(40000, 260, 250, 1400), 3600), StreamProblem::SampleLayout);
    EXPECT_EQ(watch.check(counts(50000, 320, 310, 1400), 9000), StreamProblem::None) << "shown once";
    // A restart allows a new report and moves the baseline. The next check then sees 10000 bytes
    // and no packet in 3000 ms, which is a different cause.
    watch.restart(counts(50000, 320, 310, 1400), 9000);
    EXPECT_EQ(watch.check(counts(60000, 320, 310, 1400), 12000), StreamProblem::BaudRate);
}

TEST(StreamDiagnosis, TextsNameTheOtherLayoutAndTheBaudRate)
{
    // The flag tells which layout is in use, so the advice has to change with it.
    const QString withIntensity = cloudwend::streamProblemText(StreamProblem::SampleLayout, false, 512000);
    const QString without = cloudwend::streamProblemText(StreamProblem::SampleLayout, true, 512000);
    EXPECT_FALSE(withIntensity.isEmpty());
    EXPECT_NE(withIntensity, without);
    EXPECT_TRUE(cloudwend::streamProblemText(StreamProblem::BaudRate, false, 230400).contains("230400"));
    EXPECT_TRUE(cloudwend::streamProblemText(StreamProblem::None, false, 230400).isEmpty());
}
