/*
 * Feeds hand-built packets to PacketDecoder from memory and compares the decoded nodes with
 * worked-out numbers or a second computation. Most tests run through decodeAll, which copies the
 * intensity switch from the flags into the decoder and reads until a result other than ResultOk.
 * Tests of replies and stamps pass in a decoder they have set up first; the others get a fresh one
 * per call, so nothing carries over. The clock stands still, which makes stamps exact. Stored
 * angles and corrections are 1/64 degree values doubled, with bit 0 set.
 */
#include <gtest/gtest.h>

#include "packet_builder.h"
#include "packet_decoder.h"

using namespace lumirak;
using testing_support::append;
using testing_support::buildPacket;
using testing_support::Sample;

namespace {

// Large enough that going back in time stays positive: the first stamp in FollowPointTime lies
// 1513800 below it.
constexpr uint64_t kNow = 1'000'000'000'000ull;
uint64_t fixedClock() { return kNow; }

// The flags must agree with the intensity argument given to buildPacket. The final result code is
// dropped, so callers have to check the node count to notice a read that ended early. A decoder
// passed in keeps its reply watch and timing, but its intensity mode is overwritten.
std::vector<node_info> decodeAll(const std::vector<uint8_t>& bytes, const DecodeFlags& flags,
                                 PacketDecoder* decoder = nullptr)
{
    PacketDecoder local;
    PacketDecoder& d = decoder ? *decoder : local;
    d.setIntensityMode(flags.intensity);
    MemorySource src(bytes);
    std::vector<node_info> out;
    node_info n{};
    while (d.readNode(src, n, 100, flags, fixedClock) == ResultOk) out.push_back(n);
    return out;
}

// Truncates to 1/64 degree, so whole degrees are exact: 90 gives 5760.
uint16_t q6(double deg) { return static_cast<uint16_t>(deg * 64.0); }
// The shift drops the flag bit: 10 degrees is stored as 1281, 1281 >> 1 is 640, and 640 / 64 is
// 10.
double angleOf(uint16_t stored) { return (stored >> 1) / 64.0; }

}  // namespace

TEST(NodeArithmetic, SampleWordVariants)
{
    struct Case {
        const char* what;
        bool intensity, half, plain;
        uint16_t word;
        uint8_t intensityByte;
        uint16_t distance, quality, raw;
    };
    // With intensity, low bits of the word belong to the quality: 0x0FA3 ends in binary 11, which
    // gives 3 * 256 above the intensity byte 0x80, and the remaining 0x0FA0 is 4000 quarter
    // millimetres, 1000 mm. A whole-millimetre word has no bits to spare, so quality is the
    // intensity byte alone. Without intensity the raw distance is the word as sent, and the
    // distance drops the fraction: 4002 / 4 gives 1000.
    const Case cases[] = {
        {"intensity, quarter mm", true, false, false, 0x0FA3, 0x80, 1000, 3 * 256 + 128, 0x0FA0},
        {"no intensity, quarter mm", false, false, false, 0x0FA2, 0, 1000, 1016, 0x0FA2},
        {"intensity, half mm", true, true, false, 0x07D1, 0x10, 1000, 256 + 16, 0x07D0},
        {"no intensity, half mm", false, true, false, 0x07D0, 0, 1000, 40, 0x07D0},
        {"intensity, whole mm", true, false, true, 1000, 0x33, 1000, 0x33, 1000},
        {"no intensity, whole mm", false, false, true, 1000, 0, 1000, 1008, 1000},
    };
    for (const auto& c : cases) {
        DecodeFlags f;
        f.intensity = c.intensity;
        f.halfMillimetre = c.half;
        f.plainMillimetre = c.plain;
        const auto nodes = decodeAll(buildPacket(0x00, q6(10), q6(10), {{c.word, c.intensityByte}}, c.intensity), f);
        ASSERT_EQ(nodes.size(), 1u) << c.what;
        EXPECT_EQ(+nodes[0].distance, c.distance) << c.what;
        EXPECT_EQ(+nodes[0].quality, c.quality) << c.what;
        EXPECT_EQ(+nodes[0].raw_distance, c.raw) << c.what;
        // The packet's first argument, 0x00, has bit 0 clear, so this is an ordinary point; a
        // revolution start would give 1.
        EXPECT_EQ(+nodes[0].sync_flag, 2) << c.what;
    }
}

TEST(NodeArithmetic, AngleCorrection)
{
    DecodeFlags f;
    // 1000 mm: atan(21.8 (155.3 - 1000) / (155.3 * 1000)) in 1/64 degree, truncated: -432.
    auto nodes = decodeAll(buildPacket(0x00, q6(90), q6(90), {{4000}}, false), f);
    ASSERT_EQ(nodes.size(), 1u);
    // Stored like an angle, doubled plus one: -432 becomes -863.
    EXPECT_EQ(+nodes[0].correction_q6, 2 * -432 + 1);
    EXPECT_EQ(+nodes[0].raw_angle_q6, q6(90) * 2 + 1);
    // 5760 - 432 is 5328, or 83.25 degrees; the raw angle beside it keeps the uncorrected 90.
    EXPECT_EQ(+nodes[0].angle_q6, (q6(90) - 432) * 2 + 1);

    // No return: no correction.
    nodes = decodeAll(buildPacket(0x00, q6(90), q6(90), {{0}}, false), f);
    // A zero correction is stored as 1, because the flag bit is still set.
    EXPECT_EQ(+nodes[0].correction_q6, 1);
    EXPECT_EQ(+nodes[0].angle_q6, +nodes[0].raw_angle_q6);

    // Correction switched off (time-of-flight heads).
    f.angleCorrection = false;
    nodes = decodeAll(buildPacket(0x00, q6(90), q6(90), {{4000}}, false), f);
    EXPECT_EQ(+nodes[0].correction_q6, 1);
    EXPECT_EQ(+nodes[0].angle_q6, +nodes[0].raw_angle_q6);

    // A near point corrects the other way: 25 mm -> positive correction.
    f.angleCorrection = true;
    // Word 400 is 100 mm in quarter millimetres. Below 155.3 mm the numerator of the formula turns
    // positive.
    nodes = decodeAll(buildPacket(0x00, q6(0), q6(0), {{400}}, false), f);
    EXPECT_GT(+nodes[0].correction_q6, 1);
}

TEST(NodeArithmetic, CorrectionTableMatchesTheFormulaForEveryWord)
{
    // Mode 0 is quarter, 1 half and 2 whole millimetres. The same word means a different distance
    // in each, so each needs its own full pass.
    for (int mode = 0; mode < 3; ++mode) {
        DecodeFlags f;
        f.halfMillimetre = mode == 1;
        f.plainMillimetre = mode == 2;
        // The counter is wider than the word: a 16-bit one would wrap at 65535 and the loop would
        // never end.
        for (uint32_t w = 0; w < 65536; ++w) {
            const auto word = static_cast<uint16_t>(w);
            ASSERT_EQ(node_math::angleCorrectionQ6(word, f), node_math::angleCorrectionQ6Direct(word, f))
                << "mode " << mode << " word " << w;
        }
    }
}

TEST(NodeArithmetic, AnglesBetweenFirstAndLast)
{
    DecodeFlags f;
    f.angleCorrection = false;
    // 359 -> 1 degree wraps: 359, 360, 361 before normalisation; 360 stays 360.
    auto nodes = decodeAll(buildPacket(0x00, q6(359), q6(1), {{0}, {0}, {0}}, false), f);
    // The span is taken across the turn, 361 - 359 = 2 degrees over two gaps, so the step is 1
    // degree.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_DOUBLE_EQ(angleOf(+nodes[0].raw_angle_q6), 359.0);
    EXPECT_DOUBLE_EQ(angleOf(+nodes[1].raw_angle_q6), 360.0);
    EXPECT_DOUBLE_EQ(angleOf(+nodes[2].raw_angle_q6), 1.0);

    // One sample: step 0, the sample sits at FSA.
    nodes = decodeAll(buildPacket(0x00, q6(42), q6(50), {{0}}, false), f);
    ASSERT_EQ(nodes.size(), 1u);
    // The 8 degrees between the header angles are ignored: with one sample there is no gap to
    // divide them by.
    EXPECT_DOUBLE_EQ(angleOf(+nodes[0].raw_angle_q6), 42.0);

    // Plain span: 10 .. 12 degrees over 5 samples, 0.5 degree apart.
    nodes = decodeAll(buildPacket(0x00, q6(10), q6(12), {{0}, {0}, {0}, {0}, {0}}, false), f);
    ASSERT_EQ(nodes.size(), 5u);
    // 2 degrees over 4 gaps is 32 units of 1/64 degree, so no rounding enters and exact comparison
    // holds.
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(angleOf(+nodes[static_cast<size_t>(i)].raw_angle_q6), 10.0 + 0.5 * i);
}

TEST(PacketFraming, RevolutionStartAndFrequency)
{
    DecodeFlags f;
    // 0x65 carries two things: bit 0 marks the revolution start and the upper bits, 0x65 >> 1 =
    // 50, are the frequency in tenths of a hertz.
    auto nodes = decodeAll(buildPacket(0x65, q6(0), q6(1), {{4000}, {4000}}, false), f);
    ASSERT_EQ(nodes.size(), 2u);
    // Each node of a start packet carries the flag, not just the first.
    for (const auto& n : nodes) {
        EXPECT_EQ(+n.sync_flag, 1);
        EXPECT_EQ(+n.scan_frequency, 50);  // 5.0 Hz
    }
}

TEST(PacketFraming, BadChecksumGivesEmptyNodesAndNoStart)
{
    DecodeFlags f;
    // The last argument spoils the checksum. The packet still yields one node per sample, but with
    // the contents blanked.
    auto nodes = decodeAll(buildPacket(0x65, q6(0), q6(1), {{4000}, {4000}, {4000}}, false, true), f);
    ASSERT_EQ(nodes.size(), 3u);
    for (const auto& n : nodes) {
        // The start bit in 0x65 is ignored as well, so a damaged packet cannot open a revolution.
        EXPECT_EQ(+n.sync_flag, 2);
        EXPECT_EQ(+n.distance, 0);
        EXPECT_EQ(+n.angle_q6, 1);
        EXPECT_EQ(+n.raw_angle_q6, 1);
        // 0 here, unlike the 1 of a valid node whose correction is zero.
        EXPECT_EQ(+n.correction_q6, 0);
    }
}

TEST(PacketFraming, ResynchronisesOverNoiseAndBadHeaders)
{
    DecodeFlags f;
    std::vector<uint8_t> bytes = {0x00, 0x13, 0xAA, 0x00, 0x55};  // noise and a broken header start
    append(bytes, buildPacket(0x00, q6(10), q6(10), {{4000}}, false));
    // A header whose FSA lacks its check bit is dropped.
    std::vector<uint8_t> bad = buildPacket(0x00, q6(20), q6(20), {{4000}}, false);
    // Byte 4 is the low byte of FSA, after the two header bytes, the type and the sample count;
    // its bit 0 is the check bit.
    bad[4] &= 0xFE;
    append(bytes, bad);
    append(bytes, buildPacket(0x00, q6(30), q6(30), {{8000}}, false));
    const auto nodes = decodeAll(bytes, f);
    // A lower bound, since the test leaves open whether leftovers of the rejected packet yield
    // nodes. Only the first and last are pinned down.
    ASSERT_GE(nodes.size(), 2u);
    EXPECT_EQ(+nodes.front().distance, 1000);
    EXPECT_EQ(+nodes.back().distance, 2000);
    EXPECT_DOUBLE_EQ(angleOf(+nodes.back().raw_angle_q6), 30.0);
}

TEST(PacketFraming, PacketWithoutSamplesYieldsNothing)
{
    DecodeFlags f;
    // An empty packet must not end the read either: the node expected below comes from the packet
    // behind it.
    std::vector<uint8_t> bytes = buildPacket(0x00, q6(10), q6(10), {}, false);
    append(bytes, buildPacket(0x00, q6(11), q6(11), {{4000}}, false));
    const auto nodes = decodeAll(bytes, f);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_DOUBLE_EQ(angleOf(+nodes[0].raw_angle_q6), 11.0);
}

TEST(InStreamReplies, DetectedBetweenPackets)
{
    struct Case {
        std::vector<uint8_t> reply;
        int event;
    };
    // After A5 5A come four length bytes, the type and the payload. The event is the payload read
    // low byte first, so E8 03 00 00 is 1000 and a lone 02 is 2. A length of zero and the scan
    // reply, type 0x81, raise their own codes instead.
    const Case cases[] = {
        {{0xA5, 0x5A, 0x04, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x03, 0x00, 0x00}, 1000},  // frequency 10.00 Hz
        {{0xA5, 0x5A, 0x05, 0x00, 0x00, 0x40, 0x81}, StreamScanAck},                 // heartbeat acknowledged
        {{0xA5, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x04}, StreamReplyEmpty},
        {{0xA5, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x04, 0x02}, 2},
    };
    for (const auto& c : cases) {
        // Packets on both sides show that the reply is cut out without costing a node before or
        // after it.
        std::vector<uint8_t> bytes = buildPacket(0x00, q6(10), q6(10), {{4000}}, false);
        append(bytes, c.reply);
        append(bytes, buildPacket(0x00, q6(11), q6(11), {{4000}}, false));
        PacketDecoder d;
        std::atomic<bool> expected{true};
        lsignal::signal<void(int)> events;
        std::vector<int> seen;
        events.connect([&](int v) { seen.push_back(v); });
        // The decoder is given the addresses of both objects, so they have to live as long as it
        // reads.
        d.setReplyWatch(&expected, &events);
        const auto nodes = decodeAll(bytes, DecodeFlags(), &d);
        EXPECT_EQ(nodes.size(), 2u);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.event);
        // The first reply clears the flag, so it has to be set again for each reply awaited.
        EXPECT_FALSE(expected.load());
    }
}

TEST(InStreamReplies, IgnoredWhileNotExpected)
{
    std::vector<uint8_t> bytes = buildPacket(0x00, q6(10), q6(10), {{4000}}, false);
    append(bytes, {0xA5, 0x5A, 0x04, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x03, 0x00, 0x00});
    append(bytes, buildPacket(0x00, q6(11), q6(11), {{4000}}, false));
    PacketDecoder d;
    std::atomic<bool> expected{false};
    lsignal::signal<void(int)> events;
    int raised = 0;
    events.connect([&](int) { ++raised; });
    d.setReplyWatch(&expected, &events);
    // The unexpected reply is skipped as noise, and both packets still decode.
    EXPECT_EQ(decodeAll(bytes, DecodeFlags(), &d).size(), 2u);
    EXPECT_EQ(raised, 0);
}

TEST(Stamps, FollowPointTime)
{
    PacketDecoder d;
    // Point time first, then byte time, in the unit of the clock.
    d.setTiming(125000, 86800);
    std::vector<uint8_t> bytes = buildPacket(0x01, q6(0), q6(1), {{4000}, {4000}}, false);
    append(bytes, buildPacket(0x00, q6(2), q6(3), {{4000}, {4000}}, false));
    const auto nodes = decodeAll(bytes, DecodeFlags(), &d);
    ASSERT_EQ(nodes.size(), 4u);
    // Base = now - (3 * 2 + 10) * byte time - (2 - 1) * point time.
    EXPECT_EQ(+nodes[0].stamp, kNow - 16 * 86800 - 125000);
    // The clock does not move, so stamping the second packet from it would repeat the first
    // packet's times. An even step across the packet boundary shows that the stamps run on from
    // the previous point.
    for (size_t i = 1; i < nodes.size(); ++i) EXPECT_EQ(+nodes[i].stamp - +nodes[i - 1].stamp, 125000u);
}

// The decoder's angles are computed in double; extended precision must give the same node,
// field for field, for random packets of every kind (all header angles, spans across the
// turn, 1..255 samples, every distance word and switch).
TEST(NodeArithmetic, DoubleAnglesEqualExtendedPrecisionForRandomPackets)
{
    // A fixed seed repeats the same packets on each run. It must not be zero, because this
    // shift-and-xor generator would then return zero for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    long compared = 0;
    for (int packet = 0; packet < 20000; ++packet) {
        // One random number sets the whole header from separate bits: 0 to 3 the switches, 4 the
        // kind of span, 8 to 22 FSA, 24 and up LSA, 40 and up the sample count. The half and whole
        // millimetre switches may both be on.
        DecodeFlags f;
        const uint64_t r = next();
        f.intensity = r & 1;
        f.halfMillimetre = r & 2;
        f.plainMillimetre = r & 4;
        f.angleCorrection = !(r & 8);
        // 15 bits reach 32767, about 512 degrees, so angles past a full turn are covered too.
        const uint16_t fsa = static_cast<uint16_t>((r >> 8) & 0x7FFF);
        // Mostly realistic spans, sometimes any value at all.
        const uint16_t lsa = (r & 0x10) ? static_cast<uint16_t>((r >> 24) & 0x7FFF)
                                        : static_cast<uint16_t>((fsa + ((r >> 24) % 4000)) % 23040);
        // 1 to 255: zero is left out, as such a packet gives no nodes to compare.
        const uint8_t lsn = static_cast<uint8_t>(1 + (r >> 40) % 255);
        std::vector<Sample> samples;
        for (int i = 0; i < lsn; ++i) {
            const uint64_t w = next();
            samples.push_back({static_cast<uint16_t>(w), static_cast<uint8_t>(w >> 16)});
        }
        const auto nodes = decodeAll(buildPacket(0, fsa, lsa, samples, f.intensity), f);
        ASSERT_EQ(nodes.size(), lsn);
        // A float, used as it is in the reference below, so the comparison is about the per-sample
        // arithmetic and not the step.
        const float step = node_math::angleStep(fsa, lsa, lsn);
        for (int i = 0; i < lsn; ++i) {
            // Starts as a copy, so what fillSampleExtended leaves alone keeps the decoded value.
            node_info ext = nodes[static_cast<size_t>(i)];
            node_math::fillSampleExtended(ext, samples[static_cast<size_t>(i)].word,
                                          samples[static_cast<size_t>(i)].intensity,
                                          static_cast<long double>(i) * step + fsa, f);
            const node_info& got = nodes[static_cast<size_t>(i)];
            // By value: the fields of the packed node cannot be bound to references.
            ASSERT_EQ(+got.angle_q6, +ext.angle_q6) << "packet " << packet << " sample " << i;
            ASSERT_EQ(+got.raw_angle_q6, +ext.raw_angle_q6) << "packet " << packet << " sample " << i;
            ASSERT_EQ(+got.correction_q6, +ext.correction_q6);
            ASSERT_EQ(+got.distance, +ext.distance);
            ASSERT_EQ(+got.raw_distance, +ext.raw_distance);
            ASSERT_EQ(+got.quality, +ext.quality);
            ++compared;
        }
    }
    // Sample counts average 128, so 20000 packets give about 2.5 million comparisons; the bound
    // catches a loop that hardly ran.
    EXPECT_GT(compared, 1'000'000);
}
