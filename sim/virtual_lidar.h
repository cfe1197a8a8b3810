#pragma once
// The virtual lidar: a device model of the rotating lidar family behind a pseudo-terminal
// and/or a loopback TCP listener. It answers the framed commands, streams measurement
// packets in real time with real room geometry, and fails on demand.
//
// Threads: every VirtualLidar owns one I/O thread (started by startPty/startTcp, joined by
// stop()). All public member functions are thread-safe: they take the instance's lock, so a
// test may change faults, health or configuration while the device is streaming.
//
// Geometry and what a host test should compare:
//   * The device sends RAW angles (FSA/LSA) as a head that measures through its lens does:
//     for triangulation models the host adds its distance-dependent correction, and the
//     raw angle is chosen so that the corrected angle is the true bearing of the return
//     (time-of-flight models send the bearing itself). Compare the decoded point's angle_q6
//     (angle = (angle_q6 >> 1) / 64 degrees) with the scene.
//   * Each sample's raw angle is FSA + i * (LSA - FSA) / (LSN - 1) in 1/64 degree, truncated
//     to a whole 1/64 degree (the host's raw_angle_q6); its distance is the scene distance at
//     that angle plus the correction of that very distance. So sceneDistanceMm((angle_q6 >> 1)
//     / 64.0) matches the point's distance to 1 mm (the word carries whole millimetres), except
//     right at a corner or a pillar's silhouette, where float rounding on the host may move a
//     point by 1/64 degree: skip points for which sceneIsSmoothAt(angle, 0.1) is false.
//     Right behind an edge, where the near and the far side are imaged apart, a raw angle or
//     two see no return (distance 0, within 1.5 degrees of the edge).
//   * sceneDistanceMm returns 0 beyond the range limits, as the device sends it.
//   * The zero offset turns the sensor inside the room: device bearing a looks at room
//     direction -(a + zeroOffsetDeg) while the head turns clockwise (bearings grow clockwise
//     seen from above) and a + zeroOffsetDeg while it turns counter-clockwise, so the front
//     wall appears at bearing -zeroOffsetDeg and a host that adds the reported zero offset
//     sees it straight ahead; a plot that mirrors for counter-clockwise heads shows the same
//     room either way.
//   * The module's stored correction index k of the running direction (quarter degrees,
//     console codes 0xC8-0xCB, reported by 0x93) turns the reported angles back: models
//     that are not host-corrected report bearing a + k/4 for what the head sees at a (the
//     stream geometry above then holds for sceneDistanceMm(reported - k/4)); host-corrected
//     models report a and leave adding k/4 to the host. With k/4 = zeroOffsetDeg the front
//     wall is straight ahead.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_device.h"
#include "bootloader_config.h"

namespace lidarsim {

struct BootStats;

// Layout of the 16-bit distance word.
enum class DistanceWord {
    Auto,     // by model: half-millimetre for K8 (13), K7F (17) and the VK family, else quarter
    Quarter,  // millimetres in bits 15..2, two flag / high intensity bits in bits 1..0
    Half,     // millimetres in bits 15..1, one flag / ninth intensity bit in bit 0
    Whole,    // whole millimetres, no flag bits (the intensity byte alone is the intensity)
};

// The room around the sensor, in millimetres, in the room's frame: x points at the front
// wall (room direction 0 degrees), y to the left (room direction +90 degrees). Angles grow
// counter-clockwise in this frame.
struct Pillar {
    double xMm;
    double yMm;
    double radiusMm;
};

struct SceneConfig {
    double frontWallMm = 2000;  // distance to the wall straight ahead
    double backWallMm = 4000;   // 6 m room depth with the defaults
    double leftWallMm = 1500;
    double rightWallMm = 2500;  // 4 m room width, sensor off-centre
    std::vector<Pillar> pillars = {{1100, -900, 120}, {-2300, 700, 200}, {-700, 1000, 90}};
    double minRangeMm = 100;    // nearer returns are sent as 0
    double maxRangeMm = 12000;  // farther returns are sent as 0 (also capped by the word)
};

enum class MalformedReply {
    None,
    WrongType,    // value and health replies swap types, the scan reply comes as 0x04
    WrongLength,  // the header's length field is 0
};

struct FaultConfig {
    bool silent = false;                  // commands are counted but never answered or acted on
    MalformedReply malformed = MalformedReply::None;
    double checksumErrorRate = 0;         // share of packets sent with a wrong CS (0..1)
    double noiseRate = 0;                 // share of packet gaps given 1..8 random bytes
    double dropRate = 0;                  // share of packets that lose one random byte
    uint32_t seed = 1;                    // the faults' random sequence is repeatable
    std::vector<uint8_t> ignoredCommands; // these command codes are counted but never answered
    bool frequencyWobble = false;         // frequency steps are answered alternately with the
                                          // stepped and the unchanged value; none is kept
    uint32_t replyDelayMs = 0;            // a slow unit: every command is taken (and answered)
                                          // this long after it arrived; the stream waits too
    bool noiseOnText = false;             // noiseRate also puts random bytes before console replies
};

struct SimConfig {
    uint8_t modelCode = 5;  // K7
    uint16_t firmware = 0x0228;  // high byte major, low byte minor: 2.40
    uint8_t hardware = 1;
    std::array<uint8_t, 16> serial = {2, 0, 2, 4, 0, 6, 1, 2, 0, 0, 0, 0, 0, 0, 4, 2};
    uint8_t healthStatus = 0;     // 0 good, 2 internal error
    uint16_t healthErrorCode = 0;
    uint32_t frequencyCentiHz = 1000;    // scan frequency, Hz x 100
    uint32_t minFrequencyCentiHz = 500;  // frequency steps stop at the limits
    uint32_t maxFrequencyCentiHz = 1200;
    uint8_t sampleRateCode = 0;   // index into the model's sample-rate list
    // Samples per second actually streamed; 0: the catalogue's rate for the model and rate
    // code. A unit whose real rate differs from the table the host knows.
    int streamRate = 0;
    bool intensity = false;       // 3-byte samples (intensity byte, then distance word)
    DistanceWord distanceWord = DistanceWord::Auto;
    double zeroOffsetDeg = 0;     // mounting rotation, degrees: turns the scene
    uint8_t motorDirection = 0;   // 0 clockwise, 1 counter-clockwise
    uint8_t exposureMode = 1;     // 0xEB byte: nonzero normal exposure, 0 low exposure
    uint8_t exposureValue = 100;
    bool heartbeatProtection = false;   // 0xD9 state; on: streaming stops without heartbeats
    uint32_t heartbeatTimeoutMs = 3000;
    uint32_t thresholdStageMs = 1500;  // a threshold adjustment stage (0x4A, 0x4B) ends after this
    bool streamOnStart = false;   // single-channel lidars: stream from power-up, no header
    // The device's UART rate on the pty. While the host's line is set to another rate the
    // device understands nothing the host sends and what it streams reaches the host as
    // garbage, as on a real line. 0: any rate works (no line model).
    uint32_t lineBaud = 0;
    // The UART checks the host's framing too (--strict-line): while a bootloader owns the
    // line the host must be at that bootloader's own rate with 8 data bits, even parity and
    // one stop bit (8E1), otherwise at 8N1 (and at lineBaud when set). On a mismatch the
    // device hears nothing and answers nothing. Off: only lineBaud is compared.
    bool strictLine = false;
    int samplesPerPacket = 40;    // samples of an ordinary packet (1..256)
    // After a stop (0x65, 0x00) the packets on their way still go out for this long.
    int stopTailMs = 0;
    // The motor. spinUpMs: from rest it needs this long (times the process's time scale) to
    // reach its set frequency, accelerating evenly; it starts from rest at power-up, after a
    // restart, at every scan start (the host's stop also lowers the motor line, which a pty
    // cannot carry) and after a direction change, for which it first coasts to a stop in half
    // that time. Revolutions meanwhile are slow and irregular; frequency steps are not taken
    // while it accelerates (the reply is the unchanged set value). 0: at speed at once.
    int spinUpMs = 0;
    // Replies to the frequency steps (0x09-0x0C) leave this long after the step. 0: at once.
    int stepReplyDelayMs = 0;
    // The head really turns at the set frequency off by a fixed share within +-PCT percent
    // (by seed), varying by a quarter of that from revolution to revolution; the stream's
    // revolutions (sample count, CT) follow the real frequency, replies report the set value.
    double frequencyJitterPct = 0;
    SceneConfig scene;
    FaultConfig faults;
    ConsoleConfig console;  // the firmware consoles: boards, state directory, command log, faults
    // Folder of the device's persistent state; the boards' flash lives there as raw images
    // module.bin and base.bin. Empty: flash in memory only.
    std::string stateDir;
    BootConfig boot;  // the boards' STM32 bootloaders
    // After GO (a board leaves its bootloader for its program) and after a console reset
    // (0x40) the unit answers nothing until its program has booted: this long, times the
    // process's time scale (lumirak::timing::scale(), lidarsim --time-scale), so a test that
    // runs the host's waits scaled down meets a unit that boots as much faster. 0: at once.
    int bootMs = 1500;
    // A restarted board (0x40, GO, power-up) ignores input for this long (times the time
    // scale, as bootMs) and then sends its start-up text unasked, instead of with the reply
    // to 0x40. The unit stays deaf for the longer of bootMs and startupMs. 0: the start-up
    // text comes at once with the reply to 0x40, and GO and power-up send none.
    int startupMs = 0;
};

// Model catalogue of the device side.
struct ModelInfo {
    uint8_t code;
    const char* name;                // "Unknown" for unlisted codes
    std::vector<int> sampleRates;    // by sample-rate code; empty: fixed rate
    int fixedRate;                   // samples per second when the list is empty
    DistanceWord word;               // Quarter or Half
    bool timeOfFlight;
};
ModelInfo modelInfo(uint8_t code);
// Code for a model name ("K7", "VK40", ...); -1 when unknown.
int modelCodeByName(const std::string& name);

class VirtualLidar {
public:
    explicit VirtualLidar(const SimConfig& config = SimConfig());
    ~VirtualLidar();  // stop()
    VirtualLidar(const VirtualLidar&) = delete;
    VirtualLidar& operator=(const VirtualLidar&) = delete;

    // Opens a pseudo-terminal in raw mode and points linkPath (a symlink) at its slave, so
    // a host opens linkPath like /dev/ttyUSB0. An existing symlink at linkPath is replaced;
    // any other existing file is an error. Hosts may close and reopen the port at will.
    bool startPty(const std::string& linkPath, std::string* error = nullptr);
    // Listens on 127.0.0.1:port (0 = any free port, see tcpPort()); one client at a time.
    bool startTcp(uint16_t port, std::string* error = nullptr);
    uint16_t tcpPort() const;
    std::string ptyPath() const;   // the symlink path; empty when no pty
    std::string ptyDevice() const; // the /dev/pts/N behind it
    void stop();                   // closes everything, removes the symlink

    // Unplug: the pty master closes and the symlink goes; the TCP listener and client close.
    void unplug();
    // Plug back in: a new pty behind the same symlink, the listener on the same port.
    bool replug(std::string* error = nullptr);
    bool isPlugged() const;

    SimConfig config() const;
    void setConfig(const SimConfig& config);  // takes effect at once (stream at next revolution)
    void setFaults(const FaultConfig& faults);
    void setHealth(uint8_t status, uint16_t errorCode);
    void setIntensity(bool on);
    void setFrequencyCentiHz(uint32_t value);
    // No packets for the given time while streaming (packets due meanwhile are skipped;
    // command replies still go out).
    void silenceFor(int milliseconds);

    // Plays a raw recording (cloudwend-cli record) instead of the scene whenever the host
    // starts a measurement; the device answers as the recorded model, with its intensity
    // setting. False with *error when the file cannot be read.
    bool loadReplay(const std::string& path, bool loop, std::string* error = nullptr);

    // STM32 system-memory bootloaders (bootloader_device.h). From enterBootloader on, the
    // board's bootloader owns the byte stream at the given baud rate (8E1) until GO sends the
    // board back to its application.
    void enterBootloader(Board board, int baud);
    bool inBootloader() const;
    // True while the unit is booting after GO or a reset (it answers nothing then).
    bool booting() const;
    // The boots since the unit was made (or resetBootStats) and their time in all, in
    // microseconds as scaled: a host cannot be faster than the sum of these.
    int bootCount() const;
    int64_t bootTimeUs() const;
    void setBootConfig(const BootConfig& config);  // faults, erase variant, line model
    std::vector<uint8_t> flashImage(Board board) const;
    // The version the board's program reports: its flash's stamp (firmware_image.h), else
    // the configured firmware. The module's is the one in the device-info reply.
    uint16_t boardFirmware(Board board) const;
    BootStats bootStats(Board board) const;
    void resetBootStats();

    bool isStreaming() const;
    int commandCount(uint8_t code) const;
    int totalCommandCount() const;
    void resetCounters();                        // counters, received-byte log, command log
    // Every command received, in order, with the board it reached (see console_device.h).
    std::vector<LoggedCommand> commandLog() const;
    bool passThroughOn() const;           // the base passes the line to the module
    bool inConsole(Board board) const;    // that board's console is entered
    long moduleParam(const std::string& key) const;  // working value; -1 when unknown
    long moduleStoredParam(const std::string& key) const;  // stored value; -1 when unknown
    uint32_t lineBaud() const;  // the rate the device talks at now (0: any)
    // See ConsoleDevice::BootloaderHook; by default the board's bootloader takes over the line.
    void setBootloaderHook(ConsoleDevice::BootloaderHook hook);
    std::vector<uint8_t> receivedBytes() const;  // every byte the host sent, in order
    // Packets and revolutions the device produced since it was created (sent to whoever is
    // connected; packets are dropped while nobody reads or the line is silenced).
    uint64_t packetsSent() const;
    uint64_t revolutionsSent() const;

    // Scene distance in millimetres at a device bearing in degrees (0 = beyond range).
    double sceneDistanceMm(double angleDeg) const;
    // False when a corner, a pillar silhouette or a range limit lies within toleranceDeg.
    bool sceneIsSmoothAt(double angleDeg, double toleranceDeg) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace lidarsim
