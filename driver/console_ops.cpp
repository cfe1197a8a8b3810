// The configuration console operations of LumirakDriver: one command, then a text reply or
// a one-byte status, with each code's pauses.
#include <algorithm>

#include "driver_log.h"
#include "lumirak_driver.h"
#include "timing.h"

namespace lumirak {

namespace {

constexpr int kMaxFailedSends = 10;
constexpr int kConsoleBurstFrames = 242;
constexpr int kBootBurstFrames = 103;
constexpr int kBurstProgressEvery = 42;
constexpr int kResetPauseMs = 3000;
constexpr int kToggleDelayMs = 1000;
constexpr size_t kTogglePrefaceBytes = 7;
constexpr int kUpgradeBaudFirstPauseMs = 1000;
constexpr int kUpgradeBaudSecondPauseMs = 2000;
// The line counts as quiet after this long without a byte (real time: the line's pace does
// not follow the host's time scale); draining stale input ends after kMaxDrainMs at most
// (a unit that still streams is never quiet).
constexpr int kQuietLineMs = 10;
constexpr int kMaxDrainMs = 300;

// How a code of requestConsoleText behaves.
struct TextRule {
    int frames = 1;            // the frame goes out this many times
    bool flush = true;         // discard pending input first
    int pauseBeforeWaitMs = 0;
    int pauseAfterWaitMs = 0;  // paused whether or not the wait succeeded
    bool waitResult = false;   // a failed wait returns the wait's result instead of 1
    bool exact = false;        // read only the counted bytes
    bool stepLabels = false;   // the steps go to the debug log
};

TextRule textRule(uint8_t code)
{
    TextRule r;
    switch (code) {
    case 0xF0: r.frames = 4; r.pauseAfterWaitMs = 200; break;
    case 0xBD: r.pauseAfterWaitMs = 100; r.stepLabels = true; break;
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: r.pauseAfterWaitMs = 40; break;
    case 0x4A: case 0x4B: r.pauseBeforeWaitMs = 20; r.waitResult = true; break;
    case 0xEE: r.waitResult = true; break;
    case 0xF7: r.flush = false; r.waitResult = true; break;
    case 0xFC: r.flush = false; break;
    case 0x3F: r.exact = true; break;
    default: break;
    }
    return r;
}

constexpr int kNotInTime = 1;

}  // namespace

int LumirakDriver::sendConsoleFrame(uint8_t code)
{
    if (!connected_ || !channel_) return ResultFailed;
    const uint8_t frame[2] = {kSyncByte, code};
    size_t done = 0;
    while (done < sizeof frame) {
        const size_t n = channel_->writeData(frame + done, sizeof frame - done);
        if (n == 0) return ResultFailed;  // a short write is a failed send here
        done += n;
    }
    return ResultOk;
}

size_t LumirakDriver::bufferedNow()
{
    if (!connected_ || !channel_) return 0;
    if (channel_->hasSerialLines()) return channel_->available();
    size_t n = 0;
    channel_->waitForData(1, 0, &n);  // a socket reports what is queued without waiting
    return n;
}

std::string LumirakDriver::readBuffered(size_t count)
{
    std::string out;
    std::vector<uint8_t> buf(count);
    size_t done = 0;
    while (done < count) {
        const size_t n = channel_->readData(buf.data() + done, count - done);
        if (n == 0) break;
        done += n;
    }
    out.assign(reinterpret_cast<const char*>(buf.data()), done);
    return out;
}

void LumirakDriver::discardInput()
{
    // flushSerial drains a serial line; a socket's queue is dropped here as well, so a late
    // reply of an earlier step is never read as this step's.
    flushSerial();
    if (!connected_ || !channel_) return;
    if (!channel_->hasSerialLines())
        for (size_t n = bufferedNow(); n > 0; n = bufferedNow())
            if (readBuffered(n).empty()) break;
    // Text paced by the line may still be arriving: the tail of the previous reply, the
    // answers to a burst of frames, the last packets after a stop. Discarding only what is
    // buffered now lets those bytes satisfy this exchange's wait; drain until the line is
    // quiet.
    timing::Stopwatch watch;
    while (watch.elapsedMs() < kMaxDrainMs) {
        size_t n = 0;
        if (channel_->waitForData(1, kQuietLineMs, &n) != ResultOk) break;
        n = std::max(n, bufferedNow());
        if (n == 0 || readBuffered(n).empty()) break;
    }
}

std::string LumirakDriver::readWholeReply(size_t count)
{
    std::string text = count ? readBuffered(count) : std::string();
    timing::Stopwatch watch;
    while (watch.elapsedMs() < kMaxDrainMs) {
        size_t n = 0;
        if (channel_->waitForData(1, kQuietLineMs, &n) != ResultOk) break;
        n = std::max(n, bufferedNow());
        const std::string more = n ? readBuffered(n) : std::string();
        if (more.empty()) break;
        text += more;
    }
    return text;
}

int LumirakDriver::setLineRate(uint32_t baud)
{
    if (!connected_ || !channel_) return ResultFailed;
    std::lock_guard<std::mutex> c(commandLock_);
    std::lock_guard<std::mutex> l(channelLock_);
    if (!channel_->setLineRate(baud)) return ResultFailed;
    number_ = baud;
    return ResultOk;
}

int LumirakDriver::waitAndReadText(std::string& reply, size_t minBytes, uint32_t timeoutMs, bool append, bool exact,
                                   int* waitResult)
{
    size_t reported = 0;
    const int w = channel_->waitForData(minBytes, timing::replyWaitMs(timeoutMs), &reported);
    if (waitResult) *waitResult = w;
    size_t count = std::max(reported, bufferedNow());
    if (exact) count = w == ResultOk ? minBytes : 0;
    const std::string text = w == ResultOk && !exact ? readWholeReply(count) : count ? readBuffered(count) : std::string();
    if (append)
        reply += text;
    else
        reply = text;
    return w == ResultOk ? ResultOk : kNotInTime;
}

int LumirakDriver::requestConsoleText(uint8_t code, std::string& reply, size_t minBytes, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    const TextRule rule = textRule(code);
    auto step = [&](const char* label) {
        if (rule.stepLabels) log(LogLevel::Debug, label);
    };
    step("disableDataGrabbing");
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    if (rule.flush) {
        step("flushSerial");
        discardInput();
    }
    step("sendCommand");
    for (int i = 0; i < rule.frames; ++i) {
        const int r = sendConsoleFrame(code);
        if (r != ResultOk) return r;
    }
    timing::pauseMs(rule.pauseBeforeWaitMs);
    step("waitForData");
    size_t reported = 0;
    const int w = channel_->waitForData(minBytes, timing::replyWaitMs(timeoutMs), &reported);
    timing::pauseMs(rule.pauseAfterWaitMs);
    step("getData");
    size_t count = std::max(reported, bufferedNow());
    if (rule.exact) count = w == ResultOk ? minBytes : 0;
    reply = w == ResultOk && !rule.exact ? readWholeReply(count) : count ? readBuffered(count) : std::string();
    if (w == ResultOk) return ResultOk;
    return rule.waitResult ? w : kNotInTime;
}

int LumirakDriver::requestStatusByte(uint8_t code, uint8_t& status, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    const bool toggle = code == CmdEnterConfig;
    auto step = [&](const char* label) {
        if (toggle) log(LogLevel::Debug, label);
    };
    step("disableDataGrabbing");
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    step("flushSerial");
    discardInput();
    step("sendCommand");
    int r = sendConsoleFrame(code);
    if (r != ResultOk) return r;
    const uint32_t limit = timing::replyWaitMs(timeoutMs);
    if (toggle) {
        step("waitForData");
        size_t ignored = 0;
        channel_->waitForData(kTogglePrefaceBytes, limit, &ignored);  // the base's preface; result ignored
        step("decryption_signal");
        ProgressEvent(0);
        step("delay");
        timing::pauseMs(kToggleDelayMs);
        ProgressEvent(0);
    }
    step("waitResponseHeader");
    ResponseHeader h;
    r = waitResponseHeader(&h, limit);
    if (r != ResultOk) return r;
    if (h.type != ReplyValue || h.length != 1) {
        log(LogLevel::Warning, "status reply to " + std::to_string(code) + ": type " + std::to_string(h.type) +
                                   " length " + std::to_string(h.length) + " not as expected");
        return ResultFailed;
    }
    step("waitForData");
    r = waitForData(1, limit);
    if (r != ResultOk) return r;
    step("getData");
    uint8_t b = 0;
    r = getData(&b, 1);
    if (r == ResultOk) status = b;
    return r;
}

int LumirakDriver::sendBurst(uint8_t code, int frames, int progressEvery)
{
    int failures = 0;
    for (int counter = 0; counter < frames;) {
        const int r = sendConsoleFrame(code);
        if (r != ResultOk) {
            // The same step again, but an unplugged port must not keep the caller spinning.
            if (++failures > kMaxFailedSends) return r;
            continue;
        }
        if (counter % progressEvery == 0) ProgressEvent(static_cast<uint8_t>(counter & 0xFF));
        ++counter;
    }
    return ResultOk;
}

int LumirakDriver::consoleBurst(std::string& reply, size_t minBytes, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    discardInput();
    const int r = sendBurst(0xF0, kConsoleBurstFrames, kBurstProgressEvery);
    if (r != ResultOk) return r;
    return waitAndReadText(reply, minBytes, timeoutMs, false, false, nullptr);
}

int LumirakDriver::bootBurst(std::string& reply, size_t minBytes, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    discardInput();
    const int r = sendBurst(0xA5, kBootBurstFrames, kBurstProgressEvery);
    if (r != ResultOk) return r;
    return waitAndReadText(reply, minBytes, timeoutMs, true, false, nullptr);
}

int LumirakDriver::resetDevice(uint32_t)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    discardInput();
    const int r = sendConsoleFrame(0x40);
    if (r != ResultOk) return r;
    timing::pauseMs(kResetPauseMs);
    return ResultOk;
}

int LumirakDriver::queryUpgradeBaud(std::string& reply, size_t minBytes, uint32_t timeoutMs)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    if (!prepareExchange(false)) return ResultFailed;
    discardInput();
    const int r = sendConsoleFrame(0x13);
    if (r != ResultOk) return r;
    timing::pauseMs(kUpgradeBaudFirstPauseMs);
    ProgressEvent(0);
    timing::pauseMs(kUpgradeBaudSecondPauseMs);
    ProgressEvent(0);
    return waitAndReadText(reply, minBytes, timeoutMs, false, false, nullptr);
}

int LumirakDriver::readPendingText(std::string& reply, size_t& count)
{
    if (!connected_) return ResultFailed;
    disableDataGrabbing();
    std::lock_guard<std::mutex> l(commandLock_);
    const size_t n = bufferedNow();
    if (n == 0) return ResultFailed;
    const std::string text = readBuffered(n);
    if (text.empty()) return ResultFailed;
    reply += text;
    count = text.size();
    return ResultOk;
}

}  // namespace lumirak
