// The measurement stream of the virtual lidar, raw bytes over a real pty.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "frames.h"
#include "packet_decoder.h"
#include "device_core.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

const Bytes kScanAck = {0xA5, 0x5A, 0x05, 0x00, 0x00, 0x40, 0x81};

class Stream : public SimOnPty {
protected:
    // Starts scanning, checks the acknowledgement and returns `ms` of the stream after it.
    std::vector<Item> scan(int ms, bool intensity)
    {
        host.command(0x60);
        const Bytes ack = host.read(7, 1000);
        EXPECT_EQ(ack, kScanAck);
        std::string error;
        auto items = splitStream(host.readFor(ms), intensity, &error);
        EXPECT_EQ(error, "");
        return items;
    }
};

std::vector<const Item*> packets(const std::vector<Item>& items)
{
    std::vector<const Item*> out;
    for (const Item& it : items)
        if (it.kind == Item::Packet) out.push_back(&it);
    return out;
}

// Samples between consecutive revolution starts, each start included in its revolution.
std::vector<int> revolutionSizes(const std::vector<Item>& items)
{
    std::vector<int> sizes;
    int current = -1;
    for (const Item* p : packets(items)) {
        if (p->ct & 1) {
            if (current >= 0) sizes.push_back(current);
            current = 0;
        }
        if (current >= 0) current += p->lsn;
    }
    return sizes;
}

TEST_F(Stream, ScanStartsPacketsWithRevolutionStartsAtTheFrequency)
{
    lidarsim::SimConfig cfg;  // K7 at 4000 samples/s, 10 Hz
    start(cfg);
    const auto items = scan(1300, false);
    const auto ps = packets(items);
    ASSERT_GT(ps.size(), 50u);
    for (const Item* p : ps) {
        EXPECT_TRUE(p->checksumOk);
        EXPECT_EQ(p->fsa & 1, 1);
        EXPECT_EQ(p->lsa & 1, 1);
        if (p->ct & 1) {
            EXPECT_EQ(p->ct >> 1, 100) << "10.0 Hz in 0.1 Hz";
            EXPECT_EQ(p->lsn, 1) << "a revolution starts with a one-sample packet";
            EXPECT_EQ(p->fsa >> 1, 0);
        } else {
            EXPECT_EQ(p->ct, 0);
            EXPECT_GE(p->lsa, p->fsa);
        }
    }
    const auto sizes = revolutionSizes(items);
    ASSERT_GE(sizes.size(), 8u);
    for (int n : sizes) EXPECT_EQ(n, 400) << "4000 samples/s at 10 Hz";
    EXPECT_TRUE(sim->isStreaming());
}

// --stream-rate: a unit that streams another rate than the catalogue gives its model; the
// revolutions hold that rate / frequency samples, still one start each.
TEST_F(Stream, StreamRateOverridesTheCatalogueRate)
{
    lidarsim::SimConfig cfg;  // K7: 4000 samples/s in the table
    cfg.streamRate = 4800;
    start(cfg);
    const auto sizes = revolutionSizes(scan(1300, false));
    ASSERT_GE(sizes.size(), 8u);
    for (int n : sizes) EXPECT_EQ(n, 480) << "4800 samples/s at 10 Hz";
}

// The motor: it spins up from rest at every scan start, the head turns off its set value,
// steps are answered late, a direction change stops the head first.
Bytes frequencyReply(uint32_t centiHz)
{
    return {0xA5, 0x5A, 0x04, 0x00, 0x00, 0x00, 0x04, static_cast<uint8_t>(centiHz), static_cast<uint8_t>(centiHz >> 8),
            0x00, 0x00};
}

std::vector<int> revolutionCts(const std::vector<Item>& items)
{
    std::vector<int> cts;
    for (const Item* p : packets(items))
        if (p->ct & 1) cts.push_back(p->ct >> 1);
    return cts;
}

TEST_F(Stream, MotorSpinsUpFromRestWithSlowRevolutionsThenRunsAtItsFrequency)
{
    lidarsim::SimConfig cfg;  // K7 at 4000 samples/s, 10 Hz
    cfg.spinUpMs = 1000;
    start(cfg);
    const auto items = scan(2600, false);
    const auto sizes = revolutionSizes(items);
    const auto cts = revolutionCts(items);
    ASSERT_GE(sizes.size(), 6u);
    // Accelerating evenly from rest to 10 Hz in 1 s the first turn takes about 0.45 s.
    EXPECT_GT(sizes.front(), 1400) << "the first revolution is slow";
    EXPECT_LT(cts.front(), 30) << "its CT says so";
    EXPECT_EQ(sizes.back(), 400) << "at speed after the spin-up";
    EXPECT_EQ(cts.back(), 100);
    for (size_t k = 0; k < sizes.size(); ++k)
        EXPECT_NEAR(cts[k], 40000.0 / sizes[k], 1.0) << "CT follows the revolution's real frequency";
}

TEST_F(Stream, StepsAreNotTakenWhileTheMotorSpinsUpAndTheirRepliesMayComeLate)
{
    lidarsim::SimConfig cfg;
    cfg.spinUpMs = 600;  // from power-up
    cfg.stepReplyDelayMs = 300;
    start(cfg);
    host.command(0x0B);
    EXPECT_TRUE(host.read(11, 150).empty()) << "the reply is not out yet";
    EXPECT_EQ(host.read(11, 1000), frequencyReply(1000)) << "refused while spinning up";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    host.command(0x0B);
    EXPECT_EQ(host.read(11, 1000), frequencyReply(1100));
    EXPECT_EQ(exchange(0x0D, 4), frequencyReply(1100)) << "the query is answered at once";
}

TEST_F(Stream, TheHeadTurnsOffItsSetFrequencyAndTheRevolutionsFollowIt)
{
    lidarsim::SimConfig cfg;
    cfg.frequencyJitterPct = 4;
    cfg.faults.seed = 5;
    start(cfg);
    EXPECT_EQ(exchange(0x0D, 4), frequencyReply(1000)) << "the unit reports its set value";
    const auto items = scan(1500, false);
    const auto sizes = revolutionSizes(items);
    const auto cts = revolutionCts(items);
    ASSERT_GE(sizes.size(), 8u);
    double mean = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        // 10 Hz off by 2..4 %, wandering by 1 % more: 4000 samples/s over 9.5..10.5 Hz.
        EXPECT_GE(sizes[k], 380);
        EXPECT_LE(sizes[k], 422);
        EXPECT_NEAR(cts[k], 40000.0 / sizes[k], 1.0);
        mean += sizes[k];
    }
    mean /= sizes.size();
    EXPECT_GT(std::fabs(mean - 400), 400 * 0.01) << "the real frequency is not the set one";
}

TEST_F(Stream, ADirectionChangeStopsTheHeadBeforeItTurnsTheOtherWay)
{
    lidarsim::SimConfig cfg;
    cfg.spinUpMs = 800;
    start(cfg);
    scan(1200, false);  // at speed
    host.command(0x07);
    host.readFor(100);  // the reply and what was already on its way
    std::string ignored;  // a cut packet at the edges of a read
    EXPECT_TRUE(revolutionCts(splitStream(host.readFor(200), false, &ignored)).empty())
        << "no revolution while the head coasts to a stop";
    const auto items = splitStream(host.readFor(1500), false, &ignored);
    const auto cts = revolutionCts(items);
    ASSERT_FALSE(cts.empty());
    EXPECT_LT(cts.front(), 50) << "then it spins up again";
    EXPECT_EQ(sim->config().motorDirection, 1);
}

struct GeometryCase {
    const char* what;
    uint8_t model;
    bool intensity;
    lidarsim::DistanceWord word;
    double zeroOffsetDeg;
    double maxRangeMm;
};

uint16_t decodeMm(uint16_t w, lidarsim::DistanceWord word)
{
    switch (word) {
    case lidarsim::DistanceWord::Half: return w >> 1;
    case lidarsim::DistanceWord::Whole: return w;
    default: return w >> 2;
    }
}

// The bearing a host gives a sample: its raw angle plus the distance-dependent correction of
// triangulation heads (time-of-flight models, codes 100 and up, have none).
int hostBearingQ6(int rawQ6, uint16_t w, lidarsim::DistanceWord word, bool intensity, int model)
{
    if (model >= 100) return rawQ6;
    lumirak::DecodeFlags f;
    f.halfMillimetre = word == lidarsim::DistanceWord::Half;
    f.plainMillimetre = word == lidarsim::DistanceWord::Whole;
    uint16_t raw = w;
    if (intensity && word == lidarsim::DistanceWord::Quarter) raw = static_cast<uint16_t>(w & ~3u);
    if (intensity && word == lidarsim::DistanceWord::Half) raw = static_cast<uint16_t>(w & ~1u);
    return rawQ6 + lumirak::node_math::angleCorrectionQ6(raw, f);
}

// Right behind an edge the near and the far side are imaged apart, and a raw angle or two see
// no return: true when an edge lies among the bearings a raw angle can have for the room's
// distances (0.8 to 12 m).
constexpr double kStepDeg = 1.0 / 64;

bool nearAnEdge(const lidarsim::VirtualLidar& sim, int rawQ6, lidarsim::DistanceWord word, bool intensity, int model)
{
    auto bearing = [&](double mm) {
        return hostBearingQ6(rawQ6, lidarsim::encodeSample(mm, 0, word, intensity).word, word, intensity, model);
    };
    const int a = bearing(800), b = bearing(12000);
    return !sim.sceneIsSmoothAt((a + b) / 128.0, std::abs(a - b) / 128.0 + 0.2);
}

TEST_F(Stream, EverySampleLiesOnTheSceneAtItsCorrectedBearing)
{
    using W = lidarsim::DistanceWord;
    const std::vector<GeometryCase> cases = {
        {"K7 plain quarter-mm", 5, false, W::Quarter, 0, 12000},
        {"K7 intensity quarter-mm, turned 3 deg", 5, true, W::Quarter, 3.0, 12000},
        {"K8 intensity half-mm", 13, true, W::Half, -2.5, 12000},
        {"VK40 plain half-mm, short range", 101, false, W::Half, 0, 3000},
        {"K7 whole-mm with intensity", 5, true, W::Whole, 0, 12000},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        lidarsim::SimConfig cfg;
        cfg.modelCode = c.model;
        cfg.intensity = c.intensity;
        cfg.distanceWord = c.word == W::Whole ? W::Whole : W::Auto;  // the model decides the rest
        cfg.zeroOffsetDeg = c.zeroOffsetDeg;
        cfg.scene.maxRangeMm = c.maxRangeMm;
        start(cfg);
        // The front wall is straight ahead once the zero offset is added.
        EXPECT_NEAR(sim->sceneDistanceMm(-c.zeroOffsetDeg), cfg.scene.frontWallMm, 1e-6);
        int compared = 0, empty = 0;
        const auto items = scan(500, c.intensity);
        for (const Item* p : packets(items)) {
            if (!p->checksumOk) ADD_FAILURE() << "checksum";
            const int n = p->lsn;
            const int fsa = p->fsa >> 1, lsa = p->lsa >> 1;
            for (int i = 0; i < n; ++i) {
                // The host's interpolation, truncated to whole 1/64 degrees (raw_angle_q6),
                // then corrected as the host does: that is where the sample really looked.
                const int q6 = n > 1 ? static_cast<int>(fsa + i * double(lsa - fsa) / (n - 1)) : fsa;
                const double deg = hostBearingQ6(q6, p->words[i], c.word, c.intensity, c.model) / 64.0;
                const uint16_t mm = decodeMm(p->words[i], c.word);
                if (c.intensity && mm == 0) {
                    EXPECT_EQ(p->intensities[i], 0) << "no return, no intensity";
                }
                if (!sim->sceneIsSmoothAt(deg, 0.1)) continue;
                // Right behind an edge the lens images nothing (a gap of a sample or two).
                if (mm == 0 && nearAnEdge(*sim, q6, c.word, c.intensity, c.model)) continue;
                // The corrected angle is truncated to 1/64 degree: the true bearing may lie up
                // to that step away, which at a grazing wall is worth a few millimetres.
                const double lo = std::min(sim->sceneDistanceMm(deg - kStepDeg), sim->sceneDistanceMm(deg + kStepDeg));
                const double hi = std::max(sim->sceneDistanceMm(deg - kStepDeg), sim->sceneDistanceMm(deg + kStepDeg));
                EXPECT_GE(mm, std::min(lo, sim->sceneDistanceMm(deg)) - 1.0) << "angle " << deg;
                EXPECT_LE(mm, std::max(hi, sim->sceneDistanceMm(deg)) + 1.0) << "angle " << deg;
                ++compared;
                empty += mm == 0;
            }
        }
        EXPECT_GT(compared, 100);
        EXPECT_EQ(empty > 0, c.maxRangeMm < 4000) << "returns beyond the range come as 0";
        TearDown();
    }
}

// The plot draws bearings clockwise from the top and mirrors for a counter-clockwise head,
// so a bearing b of a clockwise head and the bearing -b of a counter-clockwise one land on
// the same spot: both must see the same wall there, and the right wall lies on the right.
TEST_F(Stream, TheRoomLooksTheSameWhicheverWayTheHeadTurns)
{
    lidarsim::SimConfig cfg;
    cfg.scene.pillars.clear();
    start(cfg);
    EXPECT_NEAR(sim->sceneDistanceMm(90), cfg.scene.rightWallMm, 1e-6) << "clockwise: right wall at 90 degrees";
    EXPECT_NEAR(sim->sceneDistanceMm(270), cfg.scene.leftWallMm, 1e-6);
    std::vector<double> clockwise;
    for (int a = 0; a < 360; a += 5) clockwise.push_back(sim->sceneDistanceMm(a));

    const Bytes ack = exchange(0x07, 1);  // turn counter-clockwise
    ASSERT_EQ(ack.size(), 8u);
    EXPECT_NEAR(sim->sceneDistanceMm(90), cfg.scene.leftWallMm, 1e-6) << "counter-clockwise: left wall at 90";
    for (int a = 0, k = 0; a < 360; a += 5, ++k)
        EXPECT_NEAR(sim->sceneDistanceMm((360 - a) % 360), clockwise[static_cast<size_t>(k)], 1e-6) << a;
    EXPECT_NEAR(sim->sceneDistanceMm(0), cfg.scene.frontWallMm, 1e-6);
}

TEST_F(Stream, FrequencyStepWhileScanningIsAnsweredBetweenPackets)
{
    start(lidarsim::SimConfig());
    host.command(0x60);
    ASSERT_EQ(host.read(7, 1000), kScanAck);
    Bytes bytes = host.readFor(300);
    host.command(0x0B);  // +1 Hz
    host.command(0x60);  // the host's heartbeat
    Bytes more = host.readFor(1200);
    bytes.insert(bytes.end(), more.begin(), more.end());

    std::string error;
    const auto items = splitStream(bytes, false, &error);
    EXPECT_EQ(error, "") << "replies must not cut into packets";
    int valueReplies = 0, acks = 0;
    size_t lastReply = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k].kind != Item::Reply) continue;
        lastReply = k;
        if (items[k].type == 0x04) {
            ++valueReplies;
            EXPECT_EQ(items[k].length, 4u);
            EXPECT_EQ(le32(items[k].payload, 0), 1100u);
        } else {
            ++acks;
            EXPECT_EQ(items[k].type, 0x81);
            EXPECT_GT(items[k].length, 4u);
        }
    }
    EXPECT_EQ(valueReplies, 1);
    EXPECT_EQ(acks, 1);
    // The stream goes on, and later revolutions run at 11 Hz.
    std::vector<Item> after(items.begin() + static_cast<long>(lastReply) + 1, items.end());
    int startsAt11 = 0;
    for (const Item* p : packets(after)) startsAt11 += (p->ct & 1) && (p->ct >> 1) == 110;
    EXPECT_GE(startsAt11, 5);
    const auto sizes = revolutionSizes(after);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), 364) << "4000 samples/s at 11 Hz";
}

TEST_F(Stream, StopEndsTheStream)
{
    start(lidarsim::SimConfig());
    scan(200, false);
    host.command(0x65);
    host.readUntilQuiet(150, 2000);
    EXPECT_TRUE(host.readFor(300).empty());
    EXPECT_FALSE(sim->isStreaming());
    EXPECT_EQ(sim->commandCount(0x65), 1);
}

TEST_F(Stream, PowerOffProtectionStopsTheStreamWithoutHeartbeats)
{
    lidarsim::SimConfig cfg;
    cfg.heartbeatTimeoutMs = 400;
    start(cfg);
    ASSERT_EQ(exchange(0xD9, 1), reply(0x04, {0}));  // protection now on
    scan(100, false);
    for (int i = 0; i < 8; ++i) {  // heartbeats every 100 ms keep it going
        host.command(0x60);
        host.readFor(100);
    }
    EXPECT_TRUE(sim->isStreaming());
    host.readUntilQuiet(200, 3000);  // no more heartbeats: the device stops on its own
    EXPECT_FALSE(sim->isStreaming());
    EXPECT_EQ(sim->commandCount(0x60), 9);
}

TEST_F(Stream, SingleChannelLidarStreamsFromPowerUpWithoutAnyCommand)
{
    lidarsim::SimConfig cfg;
    cfg.streamOnStart = true;
    start(cfg);
    std::string error;
    Bytes bytes = host.readFor(400);
    // Start at the first revolution-start packet: the host may come in mid-packet.
    size_t first = 0;
    while (first + 3 < bytes.size() &&
           !(bytes[first] == 0xAA && bytes[first + 1] == 0x55 && (bytes[first + 2] & 1) && bytes[first + 3] == 1))
        ++first;
    const auto items = splitStream(Bytes(bytes.begin() + static_cast<long>(first), bytes.end()), false, &error);
    EXPECT_EQ(error, "");
    EXPECT_GT(packets(items).size(), 10u);
    EXPECT_EQ(sim->totalCommandCount(), 0);
}

}  // namespace
}  // namespace simtest

// A looping replay whose chunks all carry the same time (or a single chunk) must neither
// burst without end nor fall behind: each call sends a bounded number of chunks and a pass
// takes at least a millisecond per chunk.
TEST(ReplayLoop, ChunksWithoutTimeStayBoundedPerCallAndPerSecond)
{
    using lidarsim::Clock;
    struct Case {
        const char* name;
        std::vector<uint64_t> times;
    } cases[] = {{"all at zero", {0, 0, 0, 0}}, {"one chunk", {0}}, {"two close", {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lidarsim::DeviceCore core(lidarsim::SimConfig{});
        std::vector<lidarsim::DeviceCore::ReplayChunk> chunks;
        for (uint64_t t : c.times) chunks.push_back({t, lidarsim::Bytes{0xAA, 0x55}});
        core.setReplay(std::move(chunks), true);
        const Clock::time_point t0 = Clock::now();
        core.startStreaming(t0);
        std::vector<lidarsim::Bytes> packets;
        core.producePackets(t0 + std::chrono::milliseconds(200), &packets);  // a late wake-up
        EXPECT_LE(packets.size(), 256u);
        size_t total = packets.size();
        for (int ms = 1; ms <= 1000; ++ms) {
            packets.clear();
            core.producePackets(t0 + std::chrono::milliseconds(200 + ms), &packets);
            total += packets.size();
        }
        // One second of wall time: about one chunk per millisecond, not millions.
        EXPECT_LE(total, 1300u);
        EXPECT_GE(total, 500u);
        EXPECT_LT(core.nextPacketDue(), t0 + std::chrono::seconds(4));
    }
}
