#pragma once
// LumirakDriver: the one object through which the program talks to a lidar.
//
// Thread rules:
// - The command lock serialises every exchange with the device and guards the published
//   revolution; the channel lock guards opening, closing, DTR and the channel pointer.
//   Order: the channel lock is taken and released before the command lock (connect) or
//   inside it (DTR under startMotor/stopMotor).
// - The reception thread (started by startScanning) is the only reader while scanning;
//   it takes the command lock only to publish a revolution and to send the heartbeat.
//   disableDataGrabbing() never waits for it while holding the command lock.
// - Flags read by the reception thread are atomics.
// - StreamEvent and ProgressEvent slots run in the emitting thread: they may only store
//   values or hand them to their own thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boot_protocol.h"
#include "channel_device.h"
#include "lsignal.h"
#include "packet_decoder.h"
#include "protocol.h"
#include "trace_log.h"

namespace lumirak {

// Waits for a finite time; 0x0FFFFFFF means without limit.
constexpr uint32_t kWaitForever = 0x0FFFFFFF;
constexpr size_t kRevolutionCapacity = 3600;
constexpr size_t kBatchNodes = 128;
constexpr uint32_t kBatchTimeoutMs = 2000;
constexpr uint32_t kDefaultTimeoutMs = 500;

// An auto-reset event: set() wakes one waiter (or the next one to wait) and resets.
class AutoResetEvent {
public:
    void set();
    // ResultOk when set, ResultTimeout when the time ran out.
    int wait(uint32_t timeoutMs);
    void reset();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

class LumirakDriver {
public:
    LumirakDriver();
    ~LumirakDriver();
    LumirakDriver(const LumirakDriver&) = delete;
    LumirakDriver& operator=(const LumirakDriver&) = delete;

    // True when the whole port string is an IPv4-like address (dots match any character).
    static bool isNetworkPort(const std::string& port);

    // Connection.
    int connect(const char* port, uint32_t number, bool bootloaderMode = false);
    void disconnect();
    bool isConnected() const { return connected_; }
    // The line's rate now (connect's, or the last setLineRate's).
    uint32_t lineRate() const { return number_; }
    // Moves the open line to another rate (a unit that switched its UART rate); ResultFailed
    // when not connected or the line refuses the rate.
    int setLineRate(uint32_t baud);
    bool isScanning() const { return scanning_; }
    bool isNetwork() const { return isNetwork_; }
    // The system's reason of the last channel failure (port and errno text), if any.
    std::string lastChannelError() const;
    // Bytes, packets, checksum failures and decoded points since the driver was made.
    StreamCounters streamCounters() const { return decoder_.counters(); }

    // Channel steps.
    int sendData(const uint8_t* data, size_t length);
    int sendCommand(uint8_t code, const uint8_t* payload = nullptr, size_t length = 0);
    int waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut = nullptr);
    int getData(uint8_t* data, size_t length);
    int waitResponseHeader(ResponseHeader* header, uint32_t timeoutMs);
    void flushSerial();
    void disableDataGrabbing();

    // Motor.
    int startMotor();
    int stopMotor();

    // Scanning.
    int startScanning(bool force = false, uint32_t timeoutMs = kDefaultTimeoutMs);
    int stopScanning();
    int fetchScan(node_info* nodes, size_t& count, uint32_t timeoutMs = kWaitForever);

    // Framed exchanges.
    int requestDeviceInfo(DeviceInfo& info, uint32_t timeoutMs = kDefaultTimeoutMs);
    int requestHealth(DeviceHealth& health, uint32_t timeoutMs = kDefaultTimeoutMs);
    int requestZeroOffsetAngle(int32_t& value, uint32_t timeoutMs = kDefaultTimeoutMs);
    int requestScanFrequency(uint32_t& value, uint32_t timeoutMs = kDefaultTimeoutMs);
    int stepScanFrequency(bool up, bool fine, uint32_t& value, uint32_t timeoutMs = kDefaultTimeoutMs);
    int sendScanFrequencyStep(bool up, bool fine);
    // Asks the frequency (0x0D) inside the stream without waiting; the reply comes as a value
    // event (setReplyExpectedInStream first).
    int sendScanFrequencyQuery();
    int requestSampleRate(uint8_t& code, uint32_t timeoutMs = kDefaultTimeoutMs);
    int nextSampleRate(uint8_t& code, uint32_t timeoutMs = kDefaultTimeoutMs);
    int setClockwise(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int setCounterClockwise(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int requestMotorDirection(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int saveExposure(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int toggleExposureAdjust(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int exposureUp(uint8_t& value, uint32_t timeoutMs = kDefaultTimeoutMs);
    int exposureDown(uint8_t& value, uint32_t timeoutMs = kDefaultTimeoutMs);
    int requestExposureMode(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int sendExposureMode(uint8_t code);
    int toggleHeartbeat(uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);
    int sendStepUp();
    int sendStepDown();
    // Voltage-test (0x02..0x04) and configuration (0x3C, 0x3D) one-byte steps.
    int oneByteStep(uint8_t code, uint8_t& state, uint32_t timeoutMs = kDefaultTimeoutMs);

    // Configuration console. Every operation stops the reception thread and holds the
    // command lock for its whole exchange; frames carry no payload (A5, code). Wait limits
    // and pauses go through timing (scaled in tests). Results: ResultOk; ResultFailed when
    // not connected or a send failed; 1 when the reply did not arrive in time.
    //
    // One command, then text: at least minBytes within timeoutMs, then everything buffered
    // (what arrived is kept in `reply` even when the wait fails). Per-code rules: 0xF0 goes
    // out four times and 200 ms pass after the wait; 0xBD 100 ms after the wait; 0xC8-0xCB
    // 40 ms after; 0x4A/0x4B 20 ms before the wait; 0xF7 and 0xFC keep pending input; 0x3F
    // reads only the counted bytes; 0xEE, 0xF7, 0x4A and 0x4B return the wait's own result.
    int requestConsoleText(uint8_t code, std::string& reply, size_t minBytes, uint32_t timeoutMs);
    // One command, then a response header of type 4 with one payload byte, stored in
    // `status` (left unchanged on any failure; a wrong header gives ResultFailed). 0x11
    // first waits for the base's 7-byte preface and pauses 1000 ms, with ProgressEvent 0
    // before and after the pause.
    int requestStatusByte(uint8_t code, uint8_t& status, uint32_t timeoutMs);
    // Forced entry: 242 frames of 0xF0 (ProgressEvent at every 42nd), then text as above.
    // More than 10 failed sends end it with the send's failure, before any wait.
    int consoleBurst(std::string& reply, size_t minBytes, uint32_t timeoutMs);
    // 103 frames of 0xA5 (ProgressEvent at 0, 42 and 84), then text appended to `reply`.
    // Bounded like consoleBurst: more than 10 failed sends end it.
    int bootBurst(std::string& reply, size_t minBytes, uint32_t timeoutMs);
    // 0x40 and a 3000 ms pause for the restart; nothing is read.
    int resetDevice(uint32_t timeoutMs = 2000);
    // 0x13 to the base, 1000 + 2000 ms of pauses (ProgressEvent 0 after each), then text.
    int queryUpgradeBaud(std::string& reply, size_t minBytes, uint32_t timeoutMs);
    // Appends whatever the device already sent (no flush, no command); ResultFailed and
    // `reply` unchanged when nothing is buffered.
    int readPendingText(std::string& reply, size_t& count);

    // Settings and hooks.
    void setIntensityMode(bool on);
    bool isIntensityMode() const { return bytesPerSample_ == 3; }
    void setHeartbeatEnabled(bool on) { heartbeatEnabled_ = on; }
    bool isHeartbeatEnabled() const { return heartbeatEnabled_; }
    void setHalfMillimetreDistance(bool on) { halfMillimetreDistance_ = on; }
    bool isHalfMillimetreDistance() const { return halfMillimetreDistance_; }
    void setPlainMillimetreDistance(bool on) { plainMillimetreDistance_ = on; }
    bool isPlainMillimetreDistance() const { return plainMillimetreDistance_; }
    void setAngleCorrectionEnabled(bool on) { angleCorrectionEnabled_ = on; }
    bool isAngleCorrectionEnabled() const { return angleCorrectionEnabled_; }
    void setSkipResponseHeader(bool skip) { expectResponseHeader_ = !skip; }
    bool isResponseHeaderExpected() const { return expectResponseHeader_; }
    // A value reply (a frequency step's) is expected inside the stream: it is looked for
    // until it arrives, whatever heartbeat acknowledgements come before it.
    bool setReplyExpectedInStream(bool on)
    {
        valueExpectedInStream_ = on;
        return replyExpectedInStream_.exchange(on);
    }
    // Starts the raw-data trace in `primaryPath`, else in `fallbackPath`, or stops it (on
    // false). TraceLog::kPrimary / kFallback: the file in use; TraceLog::kNone: neither could
    // be opened and nothing is traced. 0 when stopping.
    int setTraceEnabled(bool on, const char* primaryPath, const char* fallbackPath);
    void setScanErrorCallback(std::function<void()> callback);
    void setMotorDtrPolarity(bool runsWithDtrRaised) { motorDtrRaised_ = runsWithDtrRaised; }
    // The name the start-up refined this unit's catalogue name to (K3 on a code-9 board,
    // K30F, N7F, ...): updateTransferTiming times the points by it while the connected
    // unit's code is the one it was given for. Set by the connecting thread.
    void setRefinedModelName(const std::string& name);
    void updateTransferTiming();

    int modelCode() const { return modelCode_; }
    int sampleRateCode() const { return sampleRateCode_; }
    uint32_t pointTimeNs() const { return pointTimeNs_; }
    uint32_t byteTimeNs() const { return byteTimeNs_; }
    ChannelDevice* channel() { return channel_.get(); }

    // Reception (driven by the reception thread; public for tests and tools).
    int readNodeFromPacket(node_info& node, uint32_t timeoutMs);
    int readNodes(node_info* nodes, size_t& count, uint32_t timeoutMs);

    // STM32 system-memory bootloader (boot_client.cpp). The board must already sit in its
    // bootloader and the driver be connected in bootloader mode (8E1). Every operation
    // stops the reception thread and holds the command lock while it talks. Results: 0
    // success, -1 a NACK where the operation says so, -2 failure (timeout, garbage, no
    // command). The cause of a failure goes to the log and to bootLastError().
    int bootGetAck(uint32_t timeoutMs);
    int bootSendCommand(uint8_t code, uint32_t timeoutMs);
    int bootInit(uint32_t timeoutMs);
    int bootResync(uint32_t timeoutMs);
    // Ends a command frame a bootloader may still be waiting to complete (its host was
    // stopped between the parts of a frame): 260 bytes of 0xFF complete the longest frame.
    // A 256-byte write of 0xFF changes no flash, every other frame fails its checksum and
    // is refused; the replies are drained. The bootloader then takes commands again.
    int bootEndPendingFrame();
    // Sends the command and reads its length-first reply (N, then N+1 bytes) into buffer
    // (room for 257 bytes); *length gets the bytes read.
    int bootGuessLenCommand(uint8_t code, uint8_t* buffer, size_t expectedLen, uint32_t timeoutMs, size_t* length);
    int bootConnect(boot::BootTarget& target, bool sendInit, uint32_t timeoutMs);
    // One GET VERSION exchange within timeoutMs: 0 when a synchronised bootloader answers
    // it (it is ready for the next command), -2 otherwise (input is drained then).
    int bootPing(uint32_t timeoutMs);
    // -1 when the device refused the read (NACK: readout protection), -2 otherwise.
    int bootReadMemory(const boot::BootTarget& target, uint32_t address, uint8_t* buffer, size_t length);
    // -1 when the device refused the write (NACK), -2 otherwise.
    int bootWriteMemory(const boot::BootTarget& target, uint32_t address, const uint8_t* data, size_t length);
    int bootWriteUnprotect(const boot::BootTarget& target);
    int bootWriteProtect(const boot::BootTarget& target);
    int bootReadoutUnprotect(const boot::BootTarget& target);
    int bootReadoutProtect(const boot::BootTarget& target);
    int bootMassErase(const boot::BootTarget& target);
    int bootErasePages(const boot::BootTarget& target, uint32_t firstPage, uint32_t count);
    int bootErase(const boot::BootTarget& target, uint32_t firstPage, uint32_t count);
    int bootGo(const boot::BootTarget& target, uint32_t address);
    int bootGoBlind(const boot::BootTarget& target, uint32_t address);
    int bootCrc(const boot::BootTarget& target, uint32_t start, uint32_t end, uint32_t* crc);
    uint32_t bootPortFlags() const { return bootPortFlags_; }
    void setBootPortFlags(uint32_t flags) { bootPortFlags_ = flags; }
    std::string bootLastError() const;

    lsignal::signal<void(int)> StreamEvent;
    lsignal::signal<void(uint8_t)> ProgressEvent;

private:
    int exchange(uint8_t code, const ReplySpec& expected, uint8_t* out, uint32_t timeoutMs, bool flush = true);
    int exchangeOneByte(uint8_t code, uint8_t& state, uint32_t timeoutMs);
    int setDtr(bool level);
    DecodeFlags decodeFlags() const;
    int scanThreadLoop();
    void publishRevolution(const node_info* nodes, size_t count);
    void stopAfterFailure();
    // Moves the reception thread out under its lock and joins it with no lock held.
    void joinReceptionThread();
    // The exchange steps before sending: stop the reception, then (under the command lock,
    // taken by the caller) drop stale input. False when a measurement was started meanwhile.
    bool prepareExchange(bool flush);
    int readNodesWhileScanning(node_info* nodes, size_t& count, uint32_t timeoutMs);
    // Console helpers; the caller holds the command lock.
    int sendConsoleFrame(uint8_t code);
    size_t bufferedNow();
    void discardInput();
    std::string readBuffered(size_t count);
    // `count` buffered bytes, then what keeps arriving until the line is quiet (a reply
    // paced by the line is longer than its counted start).
    std::string readWholeReply(size_t count);
    int waitAndReadText(std::string& reply, size_t minBytes, uint32_t timeoutMs, bool append, bool exact,
                        int* waitResult);
    int sendBurst(uint8_t code, int frames, int progressEvery);

    friend class BootSession;
    int bootRead(uint8_t* data, size_t length, uint32_t timeoutMs);
    int bootWrite(const std::vector<uint8_t>& bytes);
    void bootDrainInput();
    void bootFail(const std::string& message);
    int bootProtectionCommand(uint8_t code, uint32_t ackTimeoutMs, const char* what);
    uint32_t bootPortFlags_ = boot::kDefaultPortFlags;
    std::atomic<std::thread::id> bootOwner_{};
    std::string bootError_;
    mutable std::mutex bootErrorLock_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> scanning_{false};
    // Connected in bootloader mode (8E1): the line belongs to a bootloader, not to a program
    // with a motor to stop.
    std::atomic<bool> bootloaderMode_{false};
    std::atomic<bool> heartbeatEnabled_{false};
    std::atomic<bool> replyExpectedInStream_{false};
    std::atomic<bool> valueExpectedInStream_{false};
    std::atomic<bool> traceEnabled_{false};
    std::atomic<bool> halfMillimetreDistance_{false};
    std::atomic<bool> plainMillimetreDistance_{false};
    std::atomic<bool> expectResponseHeader_{true};
    std::atomic<bool> angleCorrectionEnabled_{true};
    bool isNetwork_ = false;
    std::unique_ptr<ChannelDevice> channel_;
    uint32_t number_ = 115200;
    bool motorDtrRaised_ = true;
    int bytesPerSample_ = 2;
    std::atomic<int> modelCode_{-1};
    std::mutex refinedNameLock_;
    std::string refinedName_;
    int refinedNameCode_ = -1;
    std::atomic<int> sampleRateCode_{-1};
    std::atomic<uint32_t> pointTimeNs_{250000};
    std::atomic<uint32_t> byteTimeNs_{0};

    std::vector<node_info> published_;  // kRevolutionCapacity nodes
    size_t publishedCount_ = 0;
    PacketDecoder decoder_;
    TraceLog trace_;
    std::function<void()> scanErrorCallback_;

    mutable std::mutex commandLock_;
    mutable std::mutex channelLock_;
    std::mutex callbackLock_;
    std::mutex threadLock_;  // guards receptionThread_ itself; never held with the command lock
    AutoResetEvent scanEvent_;
    std::thread receptionThread_;
};

// The process-wide driver instance. The mutex is held only while the pointer is read or
// changed, never across a driver call.
namespace driver_instance {
LumirakDriver* create();   // creates the driver when there is none; returns it
void destroy();            // clears the pointer and deletes the driver (see acquire)
LumirakDriver* get();      // the current pointer, or null
// The current driver, kept alive while the caller holds it even if another thread
// destroys the instance meanwhile (for code running on a thread of its own).
std::shared_ptr<LumirakDriver> acquire();
}  // namespace driver_instance

}  // namespace lumirak
