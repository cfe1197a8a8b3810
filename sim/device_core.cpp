#include "device_core.h"

#include <algorithm>
#include <cmath>

#include "frames.h"
#include "lidar_models.h"
#include "packet_decoder.h"
#include "timing.h"

namespace lidarsim {
namespace {

constexpr uint8_t kTypeValue = 0x04;
constexpr uint8_t kTypeHealth = 0x06;
constexpr uint8_t kTypeMeasurement = 0x81;
constexpr uint32_t kScanReplyLength = 5;  // the host only requires more than 4
constexpr uint8_t kScanReplySendMode = 1; // continuous answer: A5 5A 05 00 00 40 81
constexpr int kFullTurnQ6 = 23040;        // 360 degrees in 1/64 degree
constexpr auto kMaxLag = std::chrono::milliseconds(500);
// Replay: a pass lasts at least this long per chunk (recordings whose chunk times are all
// equal), and one wake-up sends at most this many chunks.
constexpr uint64_t kMinReplayChunkGapUs = 1000;
constexpr size_t kMaxReplayChunksPerCall = 256;

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

DistanceWord resolveWord(const SimConfig& c)
{
    return c.distanceWord == DistanceWord::Auto ? modelInfo(c.modelCode).word : c.distanceWord;
}

Scene makeScene(const SimConfig& c)
{
    return Scene(c.scene, c.zeroOffsetDeg, wordMaxMm(resolveWord(c)), c.motorDirection == 0);
}

// The raw distance word the host derives from a sample, and how it reads it for the angle
// correction of triangulation heads.
uint16_t hostRawDistance(const Sample& s, DistanceWord word, bool withIntensity)
{
    if (!withIntensity) return s.word;
    switch (word) {
    case DistanceWord::Half: return static_cast<uint16_t>(s.word & ~1u);
    case DistanceWord::Whole: return s.word;
    default: return static_cast<uint16_t>(s.word & ~3u);
    }
}

lumirak::DecodeFlags hostFlags(DistanceWord word)
{
    lumirak::DecodeFlags f;
    f.halfMillimetre = word == DistanceWord::Half;
    f.plainMillimetre = word == DistanceWord::Whole;
    return f;
}

}  // namespace

DeviceCore::DeviceCore(const SimConfig& config) : config_(config), scene_(makeScene(config))
{
    setConfig(config);
    spinStart_ = Clock::now();  // power-up: the motor starts from rest
    if (config_.streamOnStart) startStreaming(Clock::now());
}

void DeviceCore::setConfig(const SimConfig& config)
{
    config_ = config;
    config_.samplesPerPacket = std::clamp(config_.samplesPerPacket, 1, 255);
    scene_ = makeScene(config_);
    console_.configure(config_.console, modelInfo(config_.modelCode).name);
    console_.setDeferStartupText(config_.startupMs > 0);
    // The unit's real frequency is off its set value by a fixed share of between half and
    // all of the jitter, either way, the same for every run with one seed.
    realFrequencyShare_ = 0;
    if (config_.frequencyJitterPct > 0) {
        std::mt19937 g(config_.faults.seed * 2654435761u + 97u);
        const double size = std::uniform_real_distribution<double>(0.5, 1.0)(g) * config_.frequencyJitterPct / 100.0;
        realFrequencyShare_ = (g() & 1u) ? size : -size;
    }
    motorRandom_.seed(config_.faults.seed + 7u);
}

void DeviceCore::queueStartupText(Board board, Clock::time_point due)
{
    const std::string text = console_.startupText(board);
    timedText_.push_back({due, Bytes(text.begin(), text.end())});
}

int64_t DeviceCore::spinUpUs() const
{
    if (config_.spinUpMs <= 0) return 0;
    return static_cast<int64_t>(config_.spinUpMs * lumirak::timing::scale() * 1000.0);
}

bool DeviceCore::spinningUp(Clock::time_point at) const
{
    const int64_t us = spinUpUs();
    return us > 0 && at < spinStart_ + std::chrono::microseconds(us);
}

double DeviceCore::revolutionSeconds(Clock::time_point at)
{
    double hz = std::max<uint32_t>(config_.frequencyCentiHz, 1) / 100.0 * (1.0 + realFrequencyShare_);
    if (config_.frequencyJitterPct > 0) {
        const double wander = config_.frequencyJitterPct / 400.0;
        hz *= 1.0 + std::uniform_real_distribution<double>(-wander, wander)(motorRandom_);
    }
    if (!spinningUp(at)) return 1.0 / hz;
    // An even acceleration from rest to hz over T: the head has turned hz t^2 / 2T revolutions
    // after t seconds, so a revolution that begins at t lasts sqrt(t^2 + 2T/hz) - t, or ends
    // at full speed when the ramp is over before it.
    const double T = spinUpUs() / 1e6;
    const double t = std::max(0.0, std::chrono::duration<double>(at - spinStart_).count());
    double d = std::sqrt(t * t + 2.0 * T / hz) - t;
    if (t + d > T) d = (T - t) + (1.0 - hz * (T * T - t * t) / (2.0 * T)) / hz;
    // A motor that is still accelerating does not turn evenly.
    return d * (1.0 + std::uniform_real_distribution<double>(-0.1, 0.1)(motorRandom_));
}

DistanceWord DeviceCore::distanceWord() const { return resolveWord(config_); }

int DeviceCore::sampleRate() const
{
    if (config_.streamRate > 0) return config_.streamRate;
    const ModelInfo m = modelInfo(config_.modelCode);
    if (m.sampleRates.empty()) return m.fixedRate;
    return m.sampleRates[std::min<size_t>(config_.sampleRateCode, m.sampleRates.size() - 1)];
}

void DeviceCore::resetCounters()
{
    counts_.fill(0);
    total_ = 0;
}

void DeviceCore::reply(uint8_t type, const Bytes& payload, std::vector<Bytes>* replies) const
{
    uint32_t length = static_cast<uint32_t>(payload.size());
    uint8_t sendMode = 0;
    if (type == kTypeMeasurement) {
        length = kScanReplyLength;
        sendMode = kScanReplySendMode;
    }
    switch (config_.faults.malformed) {
    case MalformedReply::WrongType:
        type = type == kTypeValue ? kTypeHealth : kTypeValue;
        break;
    case MalformedReply::WrongLength:
        length = 0;
        break;
    case MalformedReply::None:
        break;
    }
    Bytes out = replyHeader(length, type, sendMode);
    out.insert(out.end(), payload.begin(), payload.end());
    replies->push_back(std::move(out));
}

uint32_t DeviceCore::stepFrequency(int deltaCentiHz, Clock::time_point now)
{
    // The motor controller takes no new set value while it accelerates.
    if (spinningUp(now)) return config_.frequencyCentiHz;
    if (config_.faults.frequencyWobble) {
        wobbled_ = !wobbled_;
        return wobbled_ ? static_cast<uint32_t>(std::max<int64_t>(0, int64_t{config_.frequencyCentiHz} + deltaCentiHz))
                        : config_.frequencyCentiHz;
    }
    const int64_t v = static_cast<int64_t>(config_.frequencyCentiHz) + deltaCentiHz;
    config_.frequencyCentiHz = static_cast<uint32_t>(std::clamp<int64_t>(
        v, config_.minFrequencyCentiHz, std::max(config_.minFrequencyCentiHz, config_.maxFrequencyCentiHz)));
    return config_.frequencyCentiHz;
}

uint16_t DeviceCore::reportedFirmware() const
{
    if (firmwareProbe_)
        if (const auto v = firmwareProbe_()) return *v;
    return config_.firmware;
}

void DeviceCore::handle(const Command& cmd, Clock::time_point now, std::vector<Bytes>* replies)
{
    ++counts_[cmd.code];
    ++total_;
    const auto& ignored = config_.faults.ignoredCommands;
    if (config_.faults.silent || std::find(ignored.begin(), ignored.end(), cmd.code) != ignored.end()) {
        console_.record(cmd.code);
        return;
    }
    bool restarted = false;
    const size_t repliesBefore = replies->size();
    lastWasConsole_ = false;
    if (console_.handle(cmd.code, now, replies, &restarted)) {
        lastWasConsole_ = true;
        const ConsoleTexts& texts = config_.console.texts;
        if ((cmd.code == 0x4A || cmd.code == 0x4B) && !config_.console.faults.mute) {
            // A firmware that starts the stage first and says "Enter" later: the host polls.
            const auto enterAt = now + std::chrono::milliseconds(texts.enterDelayMs);
            if (texts.enterDelayMs > 0) {
                for (size_t i = repliesBefore; i < replies->size(); ++i) timedText_.push_back({enterAt, std::move((*replies)[i])});
                replies->resize(repliesBefore);
            }
            const std::string quit = console_.tag(Board::Module) + "Threshold Adjust " + texts.quitMarker + "\r\n";
            timedText_.push_back({enterAt + std::chrono::milliseconds(config_.thresholdStageMs), Bytes(quit.begin(), quit.end())});
        }
        // A rate switch in force at once: the reply still goes out at the old rate.
        if (const uint32_t baud = console_.takeSwitchedBaud(); baud != 0 && config_.lineBaud != 0) config_.lineBaud = baud;
        if (restarted) {
            restartedSinceAsked_ = true;
            timedText_.clear();
            Board started = Board::Module;
            if (console_.takeRestartedBoard(&started)) queueStartupText(started, startupDue(now, timeScale_));
            spinStart_ = now;  // the restarted board starts its motor from rest
            stopStreaming();  // the board restarts into normal mode, idle
            if (console_.lastRestarted() == Board::Base) applyBasePage();
            // A switched rate was stored (0xEE, 0xD5): the restarted module talks at it.
            if (config_.lineBaud != 0 && console_.storedBaud() != 0) config_.lineBaud = console_.storedBaud();
        }
        return;
    }

    const ModelInfo model = modelInfo(config_.modelCode);
    auto value = [&](const Bytes& payload) { reply(kTypeValue, payload, replies); };
    auto byte = [&](uint8_t b) { value(Bytes{b}); };

    switch (cmd.code) {
    case 0x00:  // ForceStop
    case 0x65:  // Stop
        if (streaming_ && config_.stopTailMs > 0) {
            streaming_ = false;
            tailing_ = true;
            tailUntil_ = now + std::chrono::milliseconds(config_.stopTailMs);
        } else {
            stopStreaming();
        }
        break;
    case 0x60:  // Scan; while streaming this is the host's heartbeat
    case 0x61:  // ForceScan
        lastScan_ = now;
        reply(kTypeMeasurement, {}, replies);
        if (!streaming_) startStreaming(now);
        break;
    case 0x90: {  // GetDeviceInfo
        const uint16_t firmware = reportedFirmware();
        Bytes p = {config_.modelCode, static_cast<uint8_t>(firmware & 0xFF), static_cast<uint8_t>(firmware >> 8),
                   config_.hardware};
        const std::array<uint8_t, 16> serial = serialProbe_ ? serialProbe_() : config_.serial;
        p.insert(p.end(), serial.begin(), serial.end());
        value(p);
        break;
    }
    case 0x92:  // GetHealth
        reply(kTypeHealth,
              {config_.healthStatus, static_cast<uint8_t>(config_.healthErrorCode),
               static_cast<uint8_t>(config_.healthErrorCode >> 8)},
              replies);
        break;
    case 0x93:  // GetZeroOffsetAngle: the stored correction of the running direction, quarter degrees
        value(le32(static_cast<uint32_t>(static_cast<int32_t>(storedCorrectionIndex()))));
        break;
    case 0x0D: value(le32(config_.frequencyCentiHz)); break;
    case 0x0B:
    case 0x0C:
    case 0x09:
    case 0x0A: {
        const int delta = cmd.code == 0x0B ? 100 : cmd.code == 0x0C ? -100 : cmd.code == 0x09 ? 10 : -10;
        if (config_.stepReplyDelayMs <= 0) {
            value(le32(stepFrequency(delta, now)));
            break;
        }
        std::vector<Bytes> late;
        reply(kTypeValue, le32(stepFrequency(delta, now)), &late);
        const auto delay = std::chrono::microseconds(
            static_cast<int64_t>(config_.stepReplyDelayMs * lumirak::timing::scale() * 1000.0));
        for (Bytes& b : late) timedText_.push_back({now + delay, std::move(b)});
        break;
    }
    case 0xD1:  // GetSampleRate; models without a list always report code 0
        byte(model.sampleRates.empty() ? 0 : config_.sampleRateCode);
        break;
    case 0xD0:  // NextSampleRate
        if (!model.sampleRates.empty())
            config_.sampleRateCode = static_cast<uint8_t>((config_.sampleRateCode + 1) % model.sampleRates.size());
        byte(model.sampleRates.empty() ? 0 : config_.sampleRateCode);
        break;
    case 0x06:
    case 0x07:
        if (config_.motorDirection != (cmd.code == 0x06 ? 0 : 1) && spinUpUs() > 0) {
            // The motor coasts to a stop before it turns the other way round.
            spinStart_ = now + std::chrono::microseconds(spinUpUs() / 2);
            revStart_ = now;
            next_ = 0;
        }
        config_.motorDirection = cmd.code == 0x06 ? 0 : 1;
        scene_ = makeScene(config_);  // the bearings now grow the other way round
        byte(config_.motorDirection);
        break;
    case 0x08: byte(config_.motorDirection); break;
    case 0x94: byte(0); break;  // SaveExposure: stored
    case 0x95:                  // ToggleExposureAdjust: 0 = adjustment mode now on
        exposureAdjust_ = !exposureAdjust_;
        byte(exposureAdjust_ ? 0 : 1);
        break;
    case 0x96: config_.exposureValue = static_cast<uint8_t>(std::min(255, config_.exposureValue + 1)); byte(config_.exposureValue); break;
    case 0x97: config_.exposureValue = static_cast<uint8_t>(std::max(0, config_.exposureValue - 1)); byte(config_.exposureValue); break;
    case 0xEB: byte(config_.exposureMode); break;
    case 0xC7: config_.exposureMode = 0; break;  // low exposure, no reply
    case 0xC6: config_.exposureMode = 1; break;  // normal exposure, no reply
    case 0xD9:  // ToggleHeartbeat (power-off protection): 0 = now on
        config_.heartbeatProtection = !config_.heartbeatProtection;
        lastScan_ = now;
        byte(config_.heartbeatProtection ? 0 : 1);
        break;
    case 0xF2: case 0xF3: break;  // step up / down: no reply
    default: break;               // unknown or console commands: nothing on this line
    }
}

void DeviceCore::boardStarted(Board board)
{
    console_.boardStarted(board);
    if (board == Board::Base) applyBasePage();
}

void DeviceCore::applyBasePage()
{
    if (!console_.twoBoards()) return;
    // MotorDIR: 0 clockwise, 1 counter-clockwise; SampFreq: the items 4K, 8K, 9K (a rate the
    // model does not have leaves the rate); ScanMode: 0 heartbeat on, 1 off.
    const long dir = console_.baseStoredValue("MotorDIR");
    if ((dir == 0 || dir == 1) && config_.motorDirection != dir) {
        config_.motorDirection = static_cast<uint8_t>(dir);
        scene_ = makeScene(config_);
    }
    static const int kPageRates[] = {4000, 8000, 9000};
    const long freq = console_.baseStoredValue("SampFreq");
    const std::vector<int> rates = modelInfo(config_.modelCode).sampleRates;
    if (freq >= 0 && freq < 3)
        for (size_t i = 0; i < rates.size(); ++i)
            if (rates[i] == kPageRates[freq]) config_.sampleRateCode = static_cast<uint8_t>(i);
    const long mode = console_.baseStoredValue("ScanMode");
    if (mode == 0 || mode == 1) config_.heartbeatProtection = mode == 0;
}

void DeviceCore::setReplay(std::vector<ReplayChunk> chunks, bool loop)
{
    replay_ = std::move(chunks);
    replayLoop_ = loop;
    replayNext_ = 0;
}

void DeviceCore::startStreaming(Clock::time_point now)
{
    // The motor starts from rest with the scan (after a direction change once it has stopped).
    spinStart_ = std::max(spinStart_, now);
    streaming_ = true;
    tailing_ = false;
    lastScan_ = now;
    replayNext_ = 0;
    replayStart_ = now;
    revStart_ = now;
    beginRevolution();
}

void DeviceCore::beginRevolution()
{
    revRate_ = sampleRate();
    // Samples and CT follow the frequency the head really turns at in this revolution.
    const double seconds = revolutionSeconds(revStart_);
    revSamples_ = std::max(2, static_cast<int>(std::lround(revRate_ * seconds)));
    const auto centiHz = static_cast<uint32_t>(std::lround(100.0 / seconds));
    revCt_ = static_cast<uint8_t>((std::min<uint32_t>(127, (centiHz + 5) / 10) << 1) | 1);
    next_ = 0;
}

Clock::time_point DeviceCore::sampleTime(int index) const
{
    return revStart_ + std::chrono::nanoseconds(static_cast<int64_t>(index) * 1000000000LL / revRate_);
}

void DeviceCore::takeDueText(Clock::time_point now, std::vector<Bytes>* out)
{
    for (auto it = timedText_.begin(); it != timedText_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        out->push_back(std::move(it->bytes));
        it = timedText_.erase(it);
    }
}

Clock::time_point DeviceCore::nextTextDue() const
{
    Clock::time_point due = Clock::time_point::max();
    for (const TimedText& t : timedText_) due = std::min(due, t.due);
    return due;
}

Clock::time_point DeviceCore::nextPacketDue() const
{
    if (!streaming_ && !tailing_) return Clock::time_point::max();
    if (!replay_.empty()) {
        if (replayNext_ >= replay_.size()) return Clock::time_point::max();
        return replayStart_ + std::chrono::microseconds(replay_[replayNext_].timeUs);
    }
    if (revStart_ < spinStart_) return spinStart_;  // the motor stands: nothing is measured
    const int count = next_ == 0 ? 1 : std::min(config_.samplesPerPacket, revSamples_ - next_);
    return sampleTime(next_ + count - 1);
}

long DeviceCore::storedCorrectionIndex() const
{
    const long index = console_.moduleStoredValue(config_.motorDirection == 0 ? "AngleCorrectForRunPositive"
                                                                              : "AngleCorrectForRunInversion");
    return index == -1 && console_.moduleStoredValue("AngleCorrectForRunPositive") == -1 ? 0 : index;
}

double DeviceCore::appliedCorrectionDeg() const
{
    // Host-corrected models only report their correction (0x93); the others turn their
    // reported angles by it, so a stored calibration shows the front wall straight ahead.
    if (lumirak::models::hostCorrectedZero(modelInfo(config_.modelCode).name)) return 0;
    return storedCorrectionIndex() * 0.25;
}

Bytes DeviceCore::buildPacket(int first, int count) const
{
    // Sample angles exactly as the host interpolates them between FSA and LSA, truncated to
    // whole 1/64 degrees like the host's raw angle. A triangulation head measures through its
    // lens: the raw angle of a sample is off its true bearing by the host's distance-dependent
    // correction, so the distance sent at raw angle r is the one at bearing r + c(distance).
    // Time-of-flight heads have no such offset.
    const double q = static_cast<double>(kFullTurnQ6) / revSamples_;
    const int fsa = static_cast<int>(std::lround(first * q));
    const int lsa = static_cast<int>(std::lround((first + count - 1) * q));
    const DistanceWord word = distanceWord();
    const double correctionDeg = appliedCorrectionDeg();
    std::vector<Sample> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int angle = count > 1 ? fsa + (i * (lsa - fsa)) / (count - 1) : fsa;
        samples.push_back(sampleAt(angle, word, correctionDeg));
    }
    return encodePacket(first == 0 ? revCt_ : 0, static_cast<uint16_t>(fsa), static_cast<uint16_t>(lsa),
                        samples, config_.intensity);
}

Sample DeviceCore::sampleAt(int rawAngleQ6, DistanceWord word, double correctionDeg) const
{
    const bool corrected = !lumirak::models::angleCorrectionOffByCode(config_.modelCode);
    const lumirak::DecodeFlags flags = hostFlags(word);
    int bearingQ6 = rawAngleQ6;
    // The correction changes slowly with distance: a few rounds settle on a distance that is
    // consistent with its own correction, or swing between two neighbouring 1/64 degrees
    // (the correction is truncated), which is as close as the host's angle can tell.
    for (int round = 0; round < 6; ++round) {
        const double deg = bearingQ6 / 64.0 - correctionDeg;  // where the head looks for this bearing
        const Sample s = encodeSample(scene_.distanceMm(deg), scene_.intensity10(deg), word, config_.intensity);
        if (!corrected) return s;
        const int next =
            rawAngleQ6 + lumirak::node_math::angleCorrectionQ6(hostRawDistance(s, word, config_.intensity), flags);
        if (std::abs(next - bearingQ6) <= (round >= 2 ? 1 : 0)) return s;
        bearingQ6 = next;
    }
    // Right behind an edge the near and the far side are imaged apart: no target lands on
    // this raw angle, and the head sees no return there.
    return encodeSample(0, 0, word, config_.intensity);
}

void DeviceCore::producePackets(Clock::time_point now, std::vector<Bytes>* packets)
{
    if (tailing_ && now >= tailUntil_) tailing_ = false;
    if (!streaming_ && !tailing_) return;
    if (streaming_ && config_.heartbeatProtection && now - lastScan_ > std::chrono::milliseconds(config_.heartbeatTimeoutMs)) {
        streaming_ = false;  // power-off protection: no heartbeat from the host
        return;
    }
    if (!replay_.empty()) {
        // After a stall carry on from the current chunk instead of bursting to catch up.
        if (replayNext_ < replay_.size() && now - nextPacketDue() > kMaxLag)
            replayStart_ = now - std::chrono::microseconds(replay_[replayNext_].timeUs);
        for (size_t sent = 0; sent < kMaxReplayChunksPerCall && nextPacketDue() <= now; ++sent) {
            packets->push_back(replay_[replayNext_].bytes);
            ++packets_;
            if (++replayNext_ == replay_.size() && replayLoop_) {
                // Start over one average chunk interval after the last chunk, and never sooner
                // than a millisecond per chunk after the previous pass began.
                const uint64_t last = replay_.back().timeUs;
                const uint64_t gap = std::max<uint64_t>(last / replay_.size(), kMinReplayChunkGapUs);
                const uint64_t pass = std::max<uint64_t>(last + gap, kMinReplayChunkGapUs * replay_.size());
                replayStart_ += std::chrono::microseconds(pass);
                replayNext_ = 0;
            }
        }
        return;
    }
    if (revStart_ < spinStart_) {
        if (now < spinStart_) return;  // the motor stands (coasting to a stop, or not started)
        revStart_ = now;
        beginRevolution();
    }
    // After a stall (debugger, overloaded machine) start afresh instead of bursting.
    if (now - nextPacketDue() > kMaxLag) {
        revStart_ = now;
        beginRevolution();
    }
    while (nextPacketDue() <= now) {
        const int count = next_ == 0 ? 1 : std::min(config_.samplesPerPacket, revSamples_ - next_);
        packets->push_back(buildPacket(next_, count));
        ++packets_;
        if (next_ == 0) ++revolutions_;
        next_ += count;
        if (next_ >= revSamples_) {
            revStart_ = sampleTime(revSamples_);
            beginRevolution();
        }
    }
}

}  // namespace lidarsim
