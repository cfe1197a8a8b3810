#pragma once
// The device's behaviour without any I/O: answers commands, keeps the device state and
// produces the measurement packets due at a given time. Not thread-safe on its own; the
// VirtualLidar serialises all access with its lock.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <cstdint>
#include <vector>

#include "command_parser.h"
#include "frames.h"
#include "scene.h"
#include "virtual_lidar.h"

namespace lidarsim {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class DeviceCore {
public:
    explicit DeviceCore(const SimConfig& config);

    const SimConfig& config() const { return config_; }
    // Replaces configuration and device state; the stream keeps running and picks up a new
    // frequency, rate or scene from its next revolution on.
    void setConfig(const SimConfig& config);
    // The version the module's flash holds (firmware_image.h); none: the configured one.
    void setFirmwareProbe(std::function<std::optional<uint16_t>()> probe) { firmwareProbe_ = std::move(probe); }
    uint16_t reportedFirmware() const;
    // The serial digits the module's flash holds (flash_params.h); none: the configured ones.
    void setSerialProbe(std::function<std::array<uint8_t, 16>()> probe) { serialProbe_ = std::move(probe); }
    // A board's program starts (GO, power-up): it reads its parameters from flash; the base
    // then applies its page (motor direction, sample rate, heartbeat).
    void boardStarted(Board board);
    void applyBasePage();

    // Handles one received command; framed replies are appended to `replies`.
    void handle(const Command& command, Clock::time_point now, std::vector<Bytes>* replies);
    // Appends every packet whose last sample is due by `now`.
    void producePackets(Clock::time_point now, std::vector<Bytes>* packets);
    // When the next packet is due; time_point::max() while not streaming.
    Clock::time_point nextPacketDue() const;
    // When the next timed text (takeDueText) is due; time_point::max() when none waits.
    Clock::time_point nextTextDue() const;
    // Console text the firmware sends on its own some time after a command (the end of a
    // threshold stage); due ones are moved to `out`.
    void takeDueText(Clock::time_point now, std::vector<Bytes>* out);

    // Replay: while streaming, the recorded chunks go out at their recorded times (from the
    // scan command on) instead of generated packets; `loop` starts over after the last one.
    struct ReplayChunk {
        uint64_t timeUs;
        Bytes bytes;
    };
    void setReplay(std::vector<ReplayChunk> chunks, bool loop);
    bool replaying() const { return !replay_.empty(); }

    bool streaming() const { return streaming_; }
    // True once after the console restarted the unit (0x40 and friends): it boots now.
    bool takeRestart()
    {
        const bool r = restartedSinceAsked_;
        restartedSinceAsked_ = false;
        return r;
    }
    void startStreaming(Clock::time_point now);
    void stopStreaming()
    {
        streaming_ = false;
        tailing_ = false;
    }
    // Stopped by the host, but the packets already on their way still go out (--stop-tail-ms).
    bool tailing() const { return tailing_; }
    // True when the last command handled was a console command (its replies are console text).
    bool lastWasConsole() const { return lastWasConsole_; }

    int commandCount(uint8_t code) const { return counts_[code]; }
    int totalCommandCount() const { return total_; }
    void resetCounters();
    uint64_t packetsSent() const { return packets_; }
    uint64_t revolutionsSent() const { return revolutions_; }

    double sceneDistanceMm(double angleDeg) const { return scene_.distanceMm(angleDeg); }
    bool sceneIsSmoothAt(double angleDeg, double tolDeg) const { return scene_.smoothAt(angleDeg, tolDeg); }

    ConsoleDevice& console() { return console_; }
    // The board's start-up text goes out unasked at `due` (a board with a start-up time).
    void queueStartupText(Board board, Clock::time_point due);
    // When a started board says its start-up text, from `now` (config startupMs, times the
    // time scale the caller passes).
    Clock::time_point startupDue(Clock::time_point now, double timeScale) const
    {
        return now + std::chrono::microseconds(static_cast<int64_t>(config_.startupMs * timeScale * 1000.0));
    }
    // The time scale of start-up and boot times (lumirak::timing::scale() in the device).
    void setTimeScale(double scale) { timeScale_ = scale; }
    const ConsoleDevice& console() const { return console_; }

    DistanceWord distanceWord() const;
    // The module's stored zero-correction index for the running direction (quarter degrees)
    // and the part of it the device applies to its own angles (degrees).
    long storedCorrectionIndex() const;
    double appliedCorrectionDeg() const;
    int sampleRate() const;  // samples per second at the current sample-rate code

private:
    void reply(uint8_t type, const Bytes& payload, std::vector<Bytes>* replies) const;
    void beginRevolution();
    Clock::time_point sampleTime(int index) const;
    Bytes buildPacket(int first, int count) const;
    // correctionDeg: what the device adds to its reported bearings (its stored zero correction).
    Sample sampleAt(int rawAngleQ6, DistanceWord word, double correctionDeg) const;
    uint32_t stepFrequency(int deltaCentiHz, Clock::time_point now);
    // The motor (SimConfig::spinUpMs): true while it accelerates at `at`.
    bool spinningUp(Clock::time_point at) const;
    int64_t spinUpUs() const;
    // Length of a revolution that begins at `at`, in seconds, as the motor really turns.
    double revolutionSeconds(Clock::time_point at);

    SimConfig config_;
    std::function<std::optional<uint16_t>()> firmwareProbe_;
    std::function<std::array<uint8_t, 16>()> serialProbe_;
    Scene scene_;
    std::array<int, 256> counts_{};
    int total_ = 0;
    bool exposureAdjust_ = false;
    bool wobbled_ = false;  // frequency wobble: the last step answer was the stepped value
    // The motor starts from rest at this time (later than now while it coasts to a stop).
    Clock::time_point spinStart_{};
    double realFrequencyShare_ = 0;  // fixed offset of the real frequency (share, +-jitter)
    std::mt19937 motorRandom_{1};

    bool streaming_ = false;
    bool restartedSinceAsked_ = false;
    double timeScale_ = 1.0;
    bool tailing_ = false;
    Clock::time_point tailUntil_{};
    bool lastWasConsole_ = false;
    Clock::time_point lastScan_{};
    Clock::time_point revStart_{};
    int revSamples_ = 0;   // samples in the current revolution
    int revRate_ = 0;      // samples per second in the current revolution
    uint8_t revCt_ = 1;    // CT of its start packet
    int next_ = 0;         // index of the next sample to send in this revolution
    uint64_t packets_ = 0;
    uint64_t revolutions_ = 0;

    ConsoleDevice console_;
    struct TimedText {
        Clock::time_point due;
        Bytes bytes;
    };
    std::vector<TimedText> timedText_;
    std::vector<ReplayChunk> replay_;
    bool replayLoop_ = false;
    size_t replayNext_ = 0;
    Clock::time_point replayStart_{};
};

}  // namespace lidarsim
