/*
 * Drives one lidar over a serial line or a TCP socket: it opens the channel, sends framed
 * commands, reads framed replies and hands out scanned revolutions. Requests go through
 * exchange(), which stops reception, takes the command lock, sends, checks the reply header and
 * reads the payload. startScanning() instead leaves a reception thread as the reader, and
 * fetchScan() waits on scanEvent_ for what has been published. connect() comes first, because the
 * channel steps fail while connected_ is false. The mutexes are not recursive, so a method that
 * takes the command lock must not be called with it held.
 */
#include "lumirak_driver.h"

#include <regex>

#include "driver_log.h"
#include "lidar_models.h"
#include "serial.h"
#include "simple_socket.h"
#include "timing.h"

namespace lumirak {

namespace {
// These waits separate commands that get no reply, so time is the only thing that paces them.
constexpr int kAfterForceStopMs = 10;
constexpr int kAfterStopMs = 40;
constexpr int kMotorSettleMs = 500;
constexpr int kFlushPauseMs = 30;
constexpr int kDisconnectPauseMs = 40;
constexpr int kBootloaderSettleMs = 40;
constexpr uint32_t kSampleRateReadTimeoutMs = 2000;

void debug(const std::string& line) { log(LogLevel::Debug, line); }

// The last number is what exchange() reads into the caller's buffer, so it must not exceed that
// buffer: 4 for the calls that pass buf[4], 1 for exchangeOneByte().
const ReplySpec kDeviceInfoReply{ReplyValue, ReplySpec::Greater, 6, DeviceInfo::kSize};
const ReplySpec kHealthReply{ReplyHealth, ReplySpec::Greater, 2, DeviceHealth::kSize};
const ReplySpec kZeroOffsetReply{ReplyValue, ReplySpec::Greater, 3, 4};
const ReplySpec kFourByteReply{ReplyValue, ReplySpec::Exactly, 4, 4};
const ReplySpec kOneByteReply{ReplyValue, ReplySpec::Exactly, 1, 1};
}  // namespace

// Several calls before a wait collapse into one signal, since only a flag is kept. The lock is
// released before notifying so that the woken thread does not block on it at once.
void AutoResetEvent::set()
{
    {
        std::lock_guard<std::mutex> l(m_);
        signalled_ = true;
    }
    cv_.notify_one();
}

int AutoResetEvent::wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> l(m_);
    if (timeoutMs == kWaitForever) {
        // The predicate covers both a spurious wake-up and a set() that came before the wait,
        // which then returns immediately.
        cv_.wait(l, [this] { return signalled_; });
    } else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return ResultTimeout;
    }
    // Consumed under the same lock that saw it, so one set() releases one waiter.
    signalled_ = false;
    return ResultOk;
}

void AutoResetEvent::reset()
{
    std::lock_guard<std::mutex> l(m_);
    signalled_ = false;
}

LumirakDriver::LumirakDriver() : published_(kRevolutionCapacity) {}

// The order matters: the flag and the event release the reception thread and a waiting
// fetchScan(), the join ends the use of the channel and the trace, and only then are those two
// closed.
LumirakDriver::~LumirakDriver()
{
    debug("~LumirakDriver");
    scanning_ = false;
    scanEvent_.set();
    joinReceptionThread();
    debug("join");
    {
        std::lock_guard<std::mutex> l(channelLock_);
        if (channel_ && channel_->isOpen()) channel_->close();
        debug("delete serial");
        channel_.reset();
    }
    trace_.close();
    debug("scan node delete");
    {
        std::lock_guard<std::mutex> l(commandLock_);
        published_.clear();
        published_.shrink_to_fit();
        publishedCount_ = 0;
    }
    debug("scan node delete completed");
    StreamEvent.disconnect_all();
    ProgressEvent.disconnect_all();
}

bool LumirakDriver::isNetworkPort(const std::string& port)
{
    static const std::regex pattern("(\\d{1,3}).(\\d{1,3}).(\\d{1,3}).(\\d{1,3})");
    // The whole string has to match, so a name such as COM3, or an address with a port number
    // appended, is taken as a serial port.
    return std::regex_match(port, pattern);
}

// The concrete channel type decides where the text comes from. Socket errors get the prefix "tcp:
// ", and a socket without an error gives an empty string. It takes the channel lock, so the caller
// must not hold it.
std::string LumirakDriver::lastChannelError() const
{
    std::lock_guard<std::mutex> l(channelLock_);
    if (!channel_) return std::string();
    if (auto* s = dynamic_cast<serial::Serial*>(channel_.get())) return s->lastError();
    if (auto* t = dynamic_cast<CSimpleSocket*>(channel_.get()))
        return t->lastError() == CSimpleSocket::SocketSuccess ? std::string() : "tcp: " + t->lastErrorText();
    return std::string();
}

// A null port counts as an empty name. The number is handed to the serial constructor as well as
// to bind(), and lineRate() reports it afterwards. In normal mode the device is told to stop and
// DTR is lowered; in bootloader mode the line switches to even parity and no command is sent.
int LumirakDriver::connect(const char* port, uint32_t number, bool bootloaderMode)
{
    const std::string name = port ? port : "";
    if (scanning_) stopScanning();  // one reader on the line at a time
    number_ = number;
    isNetwork_ = isNetworkPort(name);
    bool freshChannelFailed = false;
    {
        std::lock_guard<std::mutex> l(channelLock_);
        if (!channel_) {
            if (isNetwork_) {
                channel_ = std::make_unique<CActiveSocket>();
            } else {
                // The serial port opens on construction (empty names stay closed).
                channel_ = std::make_unique<serial::Serial>(name, number);
                freshChannelFailed = !channel_->isOpen();
            }
            channel_->bind(name.c_str(), number);
        }
    }
    {
        std::lock_guard<std::mutex> l(commandLock_);
        // A serial port that has just failed in its constructor is not opened a second time,
        // because the left side short-circuits.
        if (freshChannelFailed || !channel_->open()) {
            log(LogLevel::Error, "connect " + name + ": the port could not be opened");
            return ResultFailed;
        }
        // Must be set before the stop commands below, as sendCommand() refuses to work while it is
        // false.
        connected_ = true;
    }
    bootloaderMode_ = bootloaderMode;
    if (bootloaderMode) {
        channel_->setParity(serial::parity_even);
        // A UART settles on its new framing before DTR goes up and what arrived meanwhile is
        // dropped. A line without modem lines (a pseudo-terminal) has neither a UART nor a DTR
        // to wait for; the bootloader dialogue drains its input itself.
        if (channel_->hasModemLines()) {
            timing::pauseMs(kBootloaderSettleMs);
            setDtr(true);
        }
    } else {
        // A driver once used for the bootloader talks 8N1 again.
        if (channel_->hasSerialLines()) channel_->setParity(serial::parity_none);
        {
            // The lock covers only the two sends. It is free again before the longer pause and
            // before setDtr().
            std::lock_guard<std::mutex> l(commandLock_);
            sendCommand(CmdForceStop);
            timing::pauseMs(kAfterForceStopMs);
            sendCommand(CmdStop);
        }
        timing::pauseMs(kAfterStopMs);
        // With the default polarity this is the level stopMotor() sets. The call also drops serial
        // input that came in during the stop.
        setDtr(false);
    }
    return ResultOk;
}

void LumirakDriver::disconnect()
{
    if (!connected_) return;
    debug("disconnect stop");
    // A bootloader has no scan or motor to stop: a stop command would only reach it as a
    // bad frame, and the motor's settle time would be spent for nothing.
    if (!bootloaderMode_) {
        // Has to run while connected_ is still true, otherwise neither the stop command nor the
        // motor change would be carried out.
        stopScanning();
        timing::pauseMs(kDisconnectPauseMs);  // the stop command leaves before the line closes
    } else if (scanning_) {
        disableDataGrabbing();
    }
    debug("disconnect delay");
    {
        // No exchange may be on the line while it closes.
        std::lock_guard<std::mutex> c(commandLock_);
        // The channel lock is taken inside the command lock, the same nesting as in startMotor().
        // The opposite nesting could deadlock with it.
        std::lock_guard<std::mutex> l(channelLock_);
        if (channel_ && channel_->isOpen()) channel_->close();
    }
    debug("disconnect serial");
    connected_ = false;
}

int LumirakDriver::sendData(const uint8_t* data, size_t length)
{
    if (!connected_ || !channel_) return ResultFailed;
    size_t done = 0;
    // The channel may accept only part of the data. If 4 of 10 bytes go out, the next call starts
    // at offset 4 with 6 left.
    while (done < length) {
        const size_t n = channel_->writeData(data + done, length - done);
        if (n == 0) break;
        done += n;
    }
    return ResultOk;
}

// Takes no lock itself: the caller holds the command lock so that frames from two threads cannot
// mix on the line. ResultOk says nothing about the device's answer.
int LumirakDriver::sendCommand(uint8_t code, const uint8_t* payload, size_t length)
{
    if (!connected_ || !channel_) return ResultFailed;
    const std::vector<uint8_t> frame = CommandFrame::encode(code, payload, length);
    if (frame.empty()) return ResultFailed;
    return sendData(frame.data(), frame.size());
}

int LumirakDriver::waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut)
{
    if (!connected_ || !channel_) return ResultFailed;
    return channel_->waitForData(count, timeoutMs, availableOut);
}

// Reads until length bytes are there. A read of zero bytes ends it with ResultTimeout, and what
// arrived before that stays in the buffer.
int LumirakDriver::getData(uint8_t* data, size_t length)
{
    if (!connected_ || !channel_) return ResultFailed;
    size_t done = 0;
    while (done < length) {
        const size_t n = channel_->readData(data + done, length - done);
        if (n == 0) return ResultTimeout;
        done += n;
    }
    return ResultOk;
}

// Scans the input byte by byte until a complete header is recognised, so bytes in front of it are
// skipped. The caller holds the command lock, and header may be null when only the arrival
// matters.
int LumirakDriver::waitResponseHeader(ResponseHeader* header, uint32_t timeoutMs)
{
    if (!connected_ || !channel_) return ResultFailed;
    ResponseHeaderSync sync;
    timing::Stopwatch clock;
    uint8_t chunk[7];
    for (;;) {
        const int64_t elapsed = clock.elapsedMs();
        if (elapsed > timeoutMs) return ResultFailed;
        // Only the bytes still missing from the header are requested and read, so the payload
        // behind it stays in the channel for getData().
        const size_t missing = static_cast<size_t>(sync.missing());
        size_t avail = 0;
        // The limit covers the whole search, not each wait: with 500 ms allowed and 120 ms gone,
        // this wait gets 380 ms.
        const int r = channel_->waitForData(missing, static_cast<uint32_t>(timeoutMs - elapsed), &avail);
        if (r != ResultOk) return r;
        const size_t n = channel_->readData(chunk, missing);
        for (size_t i = 0; i < n; ++i) {
            if (sync.feed(chunk[i])) {
                if (header) *header = sync.header();
                return ResultOk;
            }
        }
    }
}

// Drops stale input so that an old reply is not taken for the next one. Only serial lines are
// drained; the pause applies to every connected channel.
void LumirakDriver::flushSerial()
{
    if (!connected_ || !channel_) return;
    if (channel_->hasSerialLines()) {
        uint8_t sink[512];
        // The count is asked again after each read, so bytes that arrive meanwhile go too. With
        // 1300 bytes waiting and no more coming, the reads are 512, 512 and 276.
        for (size_t n = channel_->available(); n > 0; n = channel_->available()) {
            if (channel_->readData(sink, n < sizeof sink ? n : sizeof sink) == 0) break;
        }
    }
    timing::pauseMs(kFlushPauseMs);
}

// Stops reception without sending anything to the device. The caller must not hold the command
// lock: it is taken here, and the reception thread may need it to finish before the join can
// return.
void LumirakDriver::disableDataGrabbing()
{
    {
        std::lock_guard<std::mutex> l(commandLock_);
        scanning_ = false;
        // Wakes a blocked fetchScan(), which then finds no revolution and fails instead of waiting
        // on.
        scanEvent_.set();
    }
    joinReceptionThread();
}

void LumirakDriver::joinReceptionThread()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> l(threadLock_);
        // Moving the handle out lets the join run without threadLock_. A second caller finds an
        // empty handle and returns at once.
        t = std::move(receptionThread_);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();  // called from the reception thread itself (a callback): it is ending anyway
    else
        t.join();
}

bool LumirakDriver::prepareExchange(bool flush)
{
    // Checked again under the command lock, since another thread may have started a scan after the
    // caller stopped reception.
    if (scanning_) return false;
    if (flush) flushSerial();
    return true;
}

// The channel lock ends before the flush, so its pause does not hold up other users of that lock.
// Without serial lines the level is left alone.
int LumirakDriver::setDtr(bool level)
{
    {
        std::lock_guard<std::mutex> l(channelLock_);
        if (channel_ && channel_->hasSerialLines()) channel_->setDtrLevel(level);
    }
    flushSerial();
    return ResultOk;
}

// Holds the command lock through the flush pause and the settle time, 30 + 500 = 530 ms, so no
// other exchange starts while the motor changes speed.
int LumirakDriver::startMotor()
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    setDtr(motorDtrRaised_);
    timing::pauseMs(kMotorSettleMs);
    return ResultOk;
}

int LumirakDriver::stopMotor()
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    // The opposite of the running level: with motorDtrRaised_ true, DTR goes low to stop.
    setDtr(!motorDtrRaised_);
    timing::pauseMs(kMotorSettleMs);
    return ResultOk;
}

// Brings the device to a known stopped state, then starts the motor, the scan and the reader in
// that order. The fixed pauses alone add up to 530 (stop) + 530 (start) + 10 + 40 + 30 = 1140 ms
// before the scan command leaves. When a scan is already running it returns at once and force has
// no effect.
int LumirakDriver::startScanning(bool force, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    if (scanning_) return ResultOk;
    stopScanning();
    startMotor();
    {
        std::lock_guard<std::mutex> l(commandLock_);
        sendCommand(CmdForceStop);
        timing::pauseMs(kAfterForceStopMs);
        sendCommand(CmdStop);
    }
    timing::pauseMs(kAfterStopMs);
    flushSerial();
    {
        std::lock_guard<std::mutex> l(commandLock_);
        int r = sendCommand(force ? CmdForceScan : CmdScan);
        if (r != ResultOk) return r;
        if (expectResponseHeader_) {
            ResponseHeader h;
            r = waitResponseHeader(&h, timeoutMs);
            if (r != ResultOk) return r;
            // Length 5 is the smallest accepted; a reply of another type or a shorter one ends the
            // start before any thread is created.
            if (h.type != ReplyMeasurement || h.length <= 4) return ResultFailed;
        }
    }
    // Assigning to a std::thread that is still joinable terminates the process, so a leftover one
    // is joined first.
    joinReceptionThread();
    // The stop that preceded this start set the event; a fresh scan starts unsignalled so
    // the first fetchScan waits for a real revolution. Nothing of an earlier packet counts.
    scanEvent_.reset();
    decoder_.reset();
    // Raised before the thread exists and lowered again if its creation throws, so isScanning()
    // does not stay true without a reader.
    scanning_ = true;
    try {
        std::lock_guard<std::mutex> l(threadLock_);
        receptionThread_ = std::thread([this] { scanThreadLoop(); });
    } catch (const std::exception& e) {
        scanning_ = false;
        log(LogLevel::Error, std::string("reception thread: ") + e.what());
        return ResultFailed;
    }
    return ResultOk;
}

// Reception ends first, so the reader is gone before the stop command and the motor change. When
// not connected, only the reception part has an effect, and the result is still ResultOk.
int LumirakDriver::stopScanning()
{
    debug("disableDataGrabbing");
    disableDataGrabbing();
    debug("sendCommand");
    if (connected_) {
        std::lock_guard<std::mutex> l(commandLock_);
        sendCommand(CmdStop);
    }
    debug("stopMotor");
    stopMotor();
    return ResultOk;
}

// On entry count is the room in nodes, on success the number copied. With 720 published and room
// for 500, 500 are copied and the other 220 are dropped, because the revolution is marked as
// consumed.
int LumirakDriver::fetchScan(node_info* nodes, size_t& count, uint32_t timeoutMs)
{
    const int r = scanEvent_.wait(timeoutMs);
    if (r == ResultTimeout) {
        count = 0;
        return ResultTimeout;
    }
    if (r != ResultOk) {
        count = 0;
        return ResultFailed;
    }
    std::lock_guard<std::mutex> l(commandLock_);
    // The event can also come from disableDataGrabbing(), with nothing published.
    if (publishedCount_ == 0) return ResultFailed;
    const size_t n = count < publishedCount_ ? count : publishedCount_;
    std::copy(published_.begin(), published_.begin() + static_cast<std::ptrdiff_t>(n), nodes);
    count = n;
    publishedCount_ = 0;
    return ResultOk;
}

// The common path of requests that wait for a reply. It ends a running scan and does not restart
// it. The caller must not hold the command lock, and out needs room for expected.reads bytes.
// timeoutMs applies to the header and again to the payload, so 500 ms can become about 1000 ms.
int LumirakDriver::exchange(uint8_t code, const ReplySpec& expected, uint8_t* out, uint32_t timeoutMs, bool flush)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(flush)) return ResultFailed;
    int r = sendCommand(code);
    if (r != ResultOk) return r;
    ResponseHeader h;
    r = waitResponseHeader(&h, timeoutMs);
    if (r != ResultOk) return r;
    if (!expected.accepts(h)) {
        log(LogLevel::Warning, "reply to " + std::to_string(code) + ": type " + std::to_string(h.type) + " length " +
                                   std::to_string(h.length) + " not as expected");
        return ResultFailed;
    }
    // Only the expected number of bytes is taken; the rest of a longer reply stays in the channel
    // until a later flush or read.
    if (waitForData(expected.reads, timeoutMs) != ResultOk) return ResultFailed;
    return getData(out, expected.reads);
}

int LumirakDriver::exchangeOneByte(uint8_t code, uint8_t& state, uint32_t timeoutMs)
{
    // A local byte keeps the caller's state unchanged when the exchange fails.
    uint8_t b = 0;
    const int r = exchange(code, kOneByteReply, &b, timeoutMs);
    if (r == ResultOk) state = b;
    return r;
}

int LumirakDriver::requestDeviceInfo(DeviceInfo& info, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    // With headers switched off there is no reply to wait for: the command is only sent, ResultOk
    // means just that, and info stays untouched.
    if (!expectResponseHeader_) {
        disableDataGrabbing();
        std::lock_guard<std::mutex> l(commandLock_);
        if (!prepareExchange(true)) return ResultFailed;
        return sendCommand(CmdGetDeviceInfo);
    }
    uint8_t buf[DeviceInfo::kSize];
    const int r = exchange(CmdGetDeviceInfo, kDeviceInfoReply, buf, timeoutMs);
    if (r == ResultOk) {
        info = DeviceInfo::parse(buf);
        // Remembered because updateTransferTiming() picks the point time by it and
        // setRefinedModelName() ties its name to it.
        modelCode_ = info.model;
    }
    return r;
}

int LumirakDriver::requestHealth(DeviceHealth& health, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    if (!expectResponseHeader_) {
        disableDataGrabbing();
        std::lock_guard<std::mutex> l(commandLock_);
        if (!prepareExchange(true)) return ResultFailed;
        return sendCommand(CmdGetHealth);
    }
    uint8_t buf[DeviceHealth::kSize];
    const int r = exchange(CmdGetHealth, kHealthReply, buf, timeoutMs);
    if (r == ResultOk) health = DeviceHealth::parse(buf);
    return r;
}

int LumirakDriver::requestZeroOffsetAngle(int32_t& value, uint32_t timeoutMs)
{
    uint8_t buf[4];
    // Passing false keeps pending input and skips the flush pause.
    const int r = exchange(CmdGetZeroOffsetAngle, kZeroOffsetReply, buf, timeoutMs, false);
    // The four bytes are little-endian and signed: FE FF FF FF gives -2.
    if (r == ResultOk) value = static_cast<int32_t>(readLe32(buf));
    return r;
}

int LumirakDriver::requestScanFrequency(uint32_t& value, uint32_t timeoutMs)
{
    uint8_t buf[4];
    const int r = exchange(CmdGetScanFrequency, kFourByteReply, buf, timeoutMs);
    if (r == ResultOk) value = readLe32(buf);
    return r;
}

static uint8_t frequencyStepCode(bool up, bool fine)
{
    if (fine) return up ? CmdScanFrequencyUpFine : CmdScanFrequencyDownFine;
    return up ? CmdScanFrequencyUp : CmdScanFrequencyDown;
}

// Stops a running scan and returns the value the device reports after the step.
// sendScanFrequencyStep() sends the same codes without stopping reception.
int LumirakDriver::stepScanFrequency(bool up, bool fine, uint32_t& value, uint32_t timeoutMs)
{
    uint8_t buf[4];
    const int r = exchange(frequencyStepCode(up, fine), kFourByteReply, buf, timeoutMs);
    if (r == ResultOk) value = readLe32(buf);
    return r;
}

// Reads nothing here, because during a scan the reception thread owns the input.
int LumirakDriver::sendScanFrequencyStep(bool up, bool fine)
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    return sendCommand(frequencyStepCode(up, fine));
}

int LumirakDriver::sendScanFrequencyQuery()
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    return sendCommand(CmdGetScanFrequency);
}

int LumirakDriver::requestSampleRate(uint8_t& code, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    if (!expectResponseHeader_) {
        disableDataGrabbing();
        std::lock_guard<std::mutex> l(commandLock_);
        if (!prepareExchange(true)) return ResultFailed;
        // Neither code nor sampleRateCode_ changes on this path.
        return sendCommand(CmdGetSampleRate);
    }
    const int r = exchangeOneByte(CmdGetSampleRate, code, timeoutMs);
    if (r == ResultOk) sampleRateCode_ = code;
    return r;
}

int LumirakDriver::nextSampleRate(uint8_t& code, uint32_t timeoutMs)
{
    const int r = exchangeOneByte(CmdNextSampleRate, code, timeoutMs);
    // Kept in step with the device, so that the next updateTransferTiming() uses the new rate.
    if (r == ResultOk) sampleRateCode_ = code;
    return r;
}

// This and the one-byte calls below run through exchange(), so each of them ends a running scan.
int LumirakDriver::setClockwise(uint8_t& s, uint32_t t) { return exchangeOneByte(CmdRotateClockwise, s, t); }
int LumirakDriver::setCounterClockwise(uint8_t& s, uint32_t t)
{
    return exchangeOneByte(CmdRotateCounterClockwise, s, t);
}
int LumirakDriver::requestMotorDirection(uint8_t& s, uint32_t t) { return exchangeOneByte(CmdGetMotorDirection, s, t); }
int LumirakDriver::saveExposure(uint8_t& s, uint32_t t) { return exchangeOneByte(CmdSaveExposure, s, t); }
int LumirakDriver::toggleExposureAdjust(uint8_t& s, uint32_t t)
{
    return exchangeOneByte(CmdToggleExposureAdjust, s, t);
}
int LumirakDriver::exposureUp(uint8_t& v, uint32_t t) { return exchangeOneByte(CmdExposureUp, v, t); }
int LumirakDriver::exposureDown(uint8_t& v, uint32_t t) { return exchangeOneByte(CmdExposureDown, v, t); }
int LumirakDriver::requestExposureMode(uint8_t& s, uint32_t t) { return exchangeOneByte(CmdGetExposureMode, s, t); }
int LumirakDriver::toggleHeartbeat(uint8_t& s, uint32_t t) { return exchangeOneByte(CmdToggleHeartbeat, s, t); }
int LumirakDriver::oneByteStep(uint8_t code, uint8_t& s, uint32_t t) { return exchangeOneByte(code, s, t); }

// Sends the given code without waiting for a reply, and reception keeps running; the two step
// commands below work the same way.
int LumirakDriver::sendExposureMode(uint8_t code)
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    return sendCommand(code);
}

int LumirakDriver::sendStepUp()
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    return sendCommand(CmdStepUp);
}

int LumirakDriver::sendStepDown()
{
    if (!connected_) return ResultFailed;
    std::lock_guard<std::mutex> l(commandLock_);
    return sendCommand(CmdStepDown);
}

void LumirakDriver::setIntensityMode(bool on)
{
    const int bps = on ? 3 : 2;
    // An unchanged mode returns here, so repeating the setting does not interrupt a scan. A real
    // change stops it, and the caller has to start it again.
    if (bps == bytesPerSample_) return;
    // The packet buffer changes size: the reception thread must not be reading it.
    if (scanning_) disableDataGrabbing();
    decoder_.setIntensityMode(on);
    bytesPerSample_ = bps;
    debug(std::string("intensity: ") + (on ? "1" : "0"));
}

int LumirakDriver::setTraceEnabled(bool on, const char* primaryPath, const char* fallbackPath)
{
    if (!on) {
        // Cleared before the file closes, so the flag does not announce a trace that is already
        // shut.
        traceEnabled_ = false;
        trace_.close();
        return 0;
    }
    const int used = trace_.open(primaryPath, fallbackPath);
    traceEnabled_ = used != TraceLog::kNone;
    return used;
}

void LumirakDriver::setScanErrorCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> l(callbackLock_);
    // Has its own lock, so a callback can be set while a long exchange holds the command lock.
    scanErrorCallback_ = std::move(callback);
}

// The name is tied to the model code known at this moment, so requestDeviceInfo() has to succeed
// first. If it is given for code 9 and a unit with code 6 is read later, the catalogue name
// applies again.
void LumirakDriver::setRefinedModelName(const std::string& name)
{
    std::lock_guard<std::mutex> l(refinedNameLock_);
    refinedName_ = name;
    refinedNameCode_ = modelCode_;
}

// Works out the time per point and per byte from the model, sample rate and line. Call it without
// the command lock and outside a scan: it may have to ask the device for the rate, which takes
// that lock and stops reception.
void LumirakDriver::updateTransferTiming()
{
    const int model = modelCode_;
    int rate = sampleRateCode_;
    // -1 means that no rate has been read yet. The device is asked only for models whose timing
    // depends on it.
    if (rate == -1 && models::timingNeedsSampleRate(model)) {
        uint8_t code = 0;
        // Without the reply header the read only sends; the stored code tells what was read.
        requestSampleRate(code, kSampleRateReadTimeoutMs);
        rate = sampleRateCode_;
    }
    std::string timedName = models::name(model);
    {
        std::lock_guard<std::mutex> l(refinedNameLock_);
        if (!refinedName_.empty() && refinedNameCode_ == model) timedName = refinedName_;
    }
    pointTimeNs_ = models::pointTimeNsByName(timedName, rate);
    {
        std::lock_guard<std::mutex> l(channelLock_);
        // Without serial lines, as on a socket, the byte time is 0.
        byteTimeNs_ = (channel_ && channel_->hasSerialLines()) ? static_cast<uint32_t>(channel_->byteTimeNs()) : 0;
    }
    if (model == ModelK8) halfMillimetreDistance_ = true;
}

// Collects the current settings into one value. Three bytes per sample means that intensity is
// included, two that it is not.
DecodeFlags LumirakDriver::decodeFlags() const
{
    DecodeFlags f;
    f.intensity = bytesPerSample_ == 3;
    f.halfMillimetre = halfMillimetreDistance_;
    f.plainMillimetre = plainMillimetreDistance_;
    f.angleCorrection = angleCorrectionEnabled_;
    return f;
}

}  // namespace lumirak
