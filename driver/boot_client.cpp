// The host side of the STM32 USART bootloader (AN3155) as methods of LumirakDriver.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "driver_log.h"
#include "lumirak_driver.h"
#include "timing.h"

namespace lumirak {

namespace {
// The wait bootGetAck uses when its caller passes 0, so a 0 timeout there means this default and
// not "do not wait". In bootRead a 0 timeout really is no time at all.
constexpr uint32_t kReplyTimeoutMs = 2000;
constexpr uint32_t kBlockWriteTimeoutMs = 1000;
constexpr uint32_t kProtectTimeoutMs = 1000;
constexpr uint32_t kMassEraseTimeoutMs = 35000;
constexpr uint32_t kResyncTimeoutMs = 35000;
// Lifting the readout protection makes the chip erase its whole flash before the second ACK, so
// this wait is as long as the one for a mass erase.
constexpr uint32_t kReadoutUnprotectTimeoutMs = 35000;
// Multiplied by the page count in bootErasePages: a group of 256 pages may take up to 1,280,000
// ms, a little over 21 minutes, before the erase counts as failed.
constexpr uint32_t kPageEraseTimeoutMsPerPage = 5000;
constexpr int kGoBlindPauseMs = 10;
constexpr int kResyncSendFailPauseMs = 50;

std::string hex2(uint8_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02x", v);
    return b;
}
std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}
}  // namespace

// Stops the reception and holds the command lock for one bootloader operation; nested
// operations of the same thread run under the outer one.
class BootSession {
public:
    // Every public step opens a session, and steps call each other: bootConnect runs
    // bootSendCommand, which runs bootGetAck. The first one takes the lock and the nested ones
    // return early with outer_ false, because locking a std::mutex twice from one thread would
    // deadlock.
    explicit BootSession(LumirakDriver& d) : d_(d)
    {
        // Reading the owner without the lock is enough here: it can equal this thread's id just
        // when this thread stored it, and then this thread holds the lock.
        if (d_.bootOwner_.load() == std::this_thread::get_id()) return;
        // Reception is stopped before the lock is waited for, and the end of the session does not
        // start it again; a caller that wants scan data afterwards has to do so itself.
        if (d_.scanning_) d_.disableDataGrabbing();
        lock_ = std::unique_lock<std::mutex>(d_.commandLock_);
        d_.bootOwner_ = std::this_thread::get_id();
        outer_ = true;
    }
    ~BootSession()
    {
        // The body runs before the members are destroyed, so the owner is cleared while lock_ is
        // still held. The other way round, this store could wipe out the id of a thread that had
        // just taken the lock.
        if (outer_) d_.bootOwner_ = std::thread::id();
    }

private:
    LumirakDriver& d_;
    std::unique_lock<std::mutex> lock_;
    bool outer_ = false;
};

// Keeps one message, the latest. When an inner step and its caller both report, the caller's text
// replaces the inner one: a refused mass erase ends as "Can't initiate chip mass erase!", and the
// NACK on the command is found in the log alone. The message has its own lock, so it can be read
// while another thread is busy with a long bootloader operation.
void LumirakDriver::bootFail(const std::string& message)
{
    log(LogLevel::Error, "bootloader: " + message);
    std::lock_guard<std::mutex> l(bootErrorLock_);
    bootError_ = message;
}

// Returns a copy made under the lock. A successful step does not clear the message, so it
// describes the last failure, which may be older than the last call.
std::string LumirakDriver::bootLastError() const
{
    std::lock_guard<std::mutex> l(bootErrorLock_);
    return bootError_;
}

// Throws away what has already arrived, without waiting for more; a reply still on its way is not
// caught. The loop also ends when a read gives 0 bytes, so a channel that announces data but
// delivers none cannot hold it.
void LumirakDriver::bootDrainInput()
{
    if (!connected_ || !channel_) return;
    uint8_t sink[512];
    size_t avail = 0;
    while (channel_->waitForData(1, 0, &avail) == ResultOk && avail > 0) {
        if (channel_->readData(sink, std::min(avail, sizeof sink)) == 0) break;
    }
}

// A channel may take part of the bytes per call, so the rest is offered again until all are gone;
// 0 bytes taken counts as a failure, not as a reason to retry. An empty vector succeeds with
// nothing sent, so a frame builder that returns an empty frame would not be noticed here.
int LumirakDriver::bootWrite(const std::vector<uint8_t>& bytes)
{
    if (!connected_ || !channel_) return ResultFailed;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t n = channel_->writeData(bytes.data() + done, bytes.size() - done);
        if (n == 0) return ResultFailed;
        done += n;
    }
    return ResultOk;
}

// Reads exactly `length` bytes within timeoutMs: 0, -1 on timeout, -2 on a channel failure.
int LumirakDriver::bootRead(uint8_t* data, size_t length, uint32_t timeoutMs)
{
    if (!connected_ || !channel_) return ResultFailed;
    timing::Stopwatch clock;
    size_t done = 0;
    while (done < length) {
        // Signed 64-bit arithmetic lets the remaining time go below zero when a wait overruns; in
        // unsigned arithmetic it would wrap to a huge new timeout.
        const int64_t left = static_cast<int64_t>(timeoutMs) - clock.elapsedMs();
        if (left <= 0) return ResultTimeout;
        size_t avail = 0;
        // Most of a long reply is slept through in one wait (the channel sleeps about its
        // transfer time instead of waking for every byte); its last bytes are taken as they
        // come, so the read ends when the last byte is in, not a sleep later.
        const size_t rest = length - done;
        // For a 256-byte block the first wait asks for 248 bytes and the following ones for 1.
        // With 16 or fewer bytes left the wait is for a single byte from the start, so a short
        // reply such as an ACK is taken as soon as it arrives.
        int r = channel_->waitForData(rest > 16 ? rest - 8 : 1, static_cast<uint32_t>(left), &avail);
        if (r == ResultTimeout) {
            // Take what did arrive; the loop decides whether time is up.
            if (channel_->waitForData(1, 0, &avail) != ResultOk || avail == 0) return ResultTimeout;
            r = ResultOk;
        }
        if (r != ResultOk) return ResultFailed;
        const size_t n = channel_->readData(data + done, std::min(avail, length - done));
        done += n;
    }
    return ResultOk;
}

// The result codes have a meaning of their own here: ResultOk is an ACK, ResultTimeout is a NACK,
// and a real timeout comes back as ResultFailed along with channel errors and unexpected bytes.
// Callers that test for ResultTimeout are asking whether the device refused.
int LumirakDriver::bootGetAck(uint32_t timeoutMs)
{
    BootSession session(*this);
    // BUSY bytes and retried reads both count against one deadline, so a device that
    // answers BUSY forever still ends the wait.
    const uint32_t limit = timeoutMs == 0 ? kReplyTimeoutMs : timeoutMs;
    // Retrying needs both the port flag and an explicit timeout; a call with 0 gives up after its
    // first read that times out, whatever the port.
    const bool retry = (bootPortFlags_ & boot::kPortRetry) && timeoutMs != 0;
    timing::Stopwatch clock;
    for (;;) {
        const int64_t left = static_cast<int64_t>(limit) - clock.elapsedMs();
        if (left <= 0) return ResultFailed;
        uint8_t b = 0;
        const int r = bootRead(&b, 1, retry ? static_cast<uint32_t>(left) : std::min<uint32_t>(limit, left));
        if (r == ResultTimeout) {
            if (retry) continue;
            return ResultFailed;
        }
        if (r != ResultOk) return ResultFailed;
        if (b == boot::kAck) return ResultOk;
        if (b == boot::kNack) return ResultTimeout;  // -1: NACK
        // BUSY means the device is still working, so the wait goes on with the time that is left
        // of the same limit, not with a fresh one.
        if (b == boot::kBusy) continue;
        bootFail("unexpected byte " + hex2(b) + " while waiting for ACK");
        return ResultFailed;
    }
}

// Sends the code with its complement and waits for the ACK. NACK and silence both come back as
// ResultFailed and differ just in the message, which is why bootReadMemory and bootWriteMemory
// send their command frame themselves: they have to pass a refusal on to their caller.
int LumirakDriver::bootSendCommand(uint8_t code, uint32_t timeoutMs)
{
    BootSession session(*this);
    if (bootWrite(boot::commandFrame(code)) != ResultOk) {
        bootFail("Failed to send command");
        return ResultFailed;
    }
    const int r = bootGetAck(timeoutMs);
    if (r == ResultOk) return ResultOk;
    if (r == ResultTimeout) bootFail("Got NACK from device on command " + hex2(code));
    else bootFail("Unexpected reply from device on command " + hex2(code));
    return ResultFailed;
}

// Opens the session with the init byte. Old input is drained first, so a stray byte from before
// cannot pass for the answer. A NACK counts as success: the bootloader was already in a session
// and took the init byte for part of a command, which shows that it is there and listening.
int LumirakDriver::bootInit(uint32_t timeoutMs)
{
    BootSession session(*this);
    bootDrainInput();
    if (bootWrite({boot::kInit}) != ResultOk) {
        bootFail("Failed to init device.");
        return ResultFailed;
    }
    uint8_t b = 0;
    int r = bootRead(&b, 1, timeoutMs);
    ProgressEvent(0);
    if (r == ResultTimeout) {
        // A board just reset may miss the first init byte: send it once more.
        if (bootWrite({boot::kInit}) != ResultOk) {
            bootFail("Failed to init device.");
            return ResultFailed;
        }
        ProgressEvent(0);
        r = bootRead(&b, 1, std::min(kReplyTimeoutMs, timeoutMs));
        ProgressEvent(0);
        // A slow board may have taken the first byte after all: its ACK came late and the
        // second byte, sent into an open session, is answered with a NACK. That NACK must
        // not be read as the answer to the next command. It comes right behind the ACK (the
        // board holds the second byte already), so a short look is enough; a board that
        // only heard the second byte sends nothing more.
        if (r == ResultOk && b == boot::kAck) {
            constexpr uint32_t kLateNackMs = 100;
            uint8_t late = 0;
            if (bootRead(&late, 1, std::min(kLateNackMs, timeoutMs)) == ResultOk && late != boot::kNack)
                log(LogLevel::Debug, "bootloader: unexpected byte " + hex2(late) + " after the repeated init byte");
        }
    }
    if (r == ResultOk && b == boot::kAck) return ResultOk;
    if (r == ResultOk && b == boot::kNack) {
        log(LogLevel::Warning, "Warning: the interface was not closed properly.");
        return ResultOk;
    }
    bootFail("Failed to init device.");
    return ResultFailed;
}

// Brings the bootloader back to the point where it expects a command. 0xFF 0x00 is a well-formed
// frame (0x00 is the complement of 0xFF) for a code that is no command, so a bootloader in step
// answers NACK; any other byte or silence leads to another try. The limit is checked between
// tries, so the call can overrun it by one reply wait, about 2 s. On a silent line the 35 s limit
// gives about 18 tries.
int LumirakDriver::bootResync(uint32_t timeoutMs)
{
    BootSession session(*this);
    timing::Stopwatch clock;
    while (clock.elapsedMs() < static_cast<int64_t>(timeoutMs)) {
        if (bootWrite({0xFF, 0x00}) != ResultOk) {
            bootFail("Failed to send command");
            // A failing write returns at once, so without this pause the loop would spin at full
            // speed until the limit.
            timing::pauseMs(kResyncSendFailPauseMs);
            continue;
        }
        uint8_t b = 0;
        if (bootRead(&b, 1, kReplyTimeoutMs) == ResultOk && b == boot::kNack) return ResultOk;
    }
    bootFail("resync failed");
    return ResultFailed;
}

// For use after a transfer was cut off in the middle of a frame, when the bootloader still counts
// the coming bytes as part of it. Enough filler is sent to complete the longest possible frame,
// then the answers are thrown away. The return value says that the filler was sent, not that the
// bootloader answered.
int LumirakDriver::bootEndPendingFrame()
{
    BootSession session(*this);
    constexpr size_t kLongestFrameBytes = 260;  // a write's length byte, 256 data bytes, checksum, slack
    // 0xFF is chosen because a pair of them can never be a command: the complement of 0xFF is
    // 0x00. Filler that is left over after the cut frame is therefore refused and starts nothing.
    if (bootWrite(std::vector<uint8_t>(kLongestFrameBytes, 0xFF)) != ResultOk) {
        bootFail("Failed to send command");
        return ResultFailed;
    }
    // The bootloader answers the rest of the cut frame, then every pair of filler bytes
    // with a NACK; how many answers come depends on where the frame was cut. They are
    // taken until the line has been quiet for longer than a page write and a few byte
    // times: a fixed pause (scaled in tests) let late NACKs through to the next command.
    constexpr uint32_t kQuietMs = 50;
    // The upper limit for a line that does not fall quiet; after 3 s the method returns with
    // whatever is still coming in left unread.
    constexpr int64_t kBoundMs = 3000;
    timing::Stopwatch clock;
    uint8_t sink[512];
    size_t avail = 0;
    while (clock.elapsedMs() < kBoundMs && channel_->waitForData(1, kQuietMs, &avail) == ResultOk && avail > 0) {
        if (channel_->readData(sink, std::min(avail, sizeof sink)) == 0) break;
    }
    return ResultOk;
}

// Reads a reply whose first byte N announces N + 1 more bytes and stores all N + 2 of them, length
// byte included. The buffer must hold 257 bytes, since N can be 255. The ACK that ends the reply
// is left for the caller to fetch with bootGetAck, and *length stays 0 on failure.
int LumirakDriver::bootGuessLenCommand(uint8_t code, uint8_t* buffer, size_t expectedLen, uint32_t timeoutMs,
                                       size_t* length)
{
    BootSession session(*this);
    *length = 0;
    if (bootSendCommand(code, 0) != ResultOk) return ResultFailed;
    // A port that can be read byte by byte takes the length first and then exactly the rest, so
    // expectedLen does not matter on this path.
    if (bootPortFlags_ & boot::kPortByteMode) {
        if (bootRead(buffer, 1, timeoutMs) != ResultOk) {
            bootFail("no length byte after command " + hex2(code));
            return ResultFailed;
        }
        const size_t n = static_cast<size_t>(buffer[0]) + 1;  // at most 256: bounded by the byte
        if (bootRead(buffer + 1, n, timeoutMs) != ResultOk) {
            bootFail("reply to command " + hex2(code) + " ended early");
            return ResultFailed;
        }
        *length = n + 1;
        return ResultOk;
    }
    // Other ports ask for the expected reply in one read: 19 bytes for GET with an expected length
    // of 17, 3 bytes for GET ID with 1. The first byte must confirm the guess.
    if (bootRead(buffer, expectedLen + 2, timeoutMs) == ResultOk && buffer[0] == expectedLen) {
        *length = expectedLen + 2;
        return ResultOk;
    }
    log(LogLevel::Debug, "Re sync (len = " + std::to_string(buffer[0]) + ")");
    // With a wrong guess the reply was cut or mixed with what follows it, so the exchange is
    // repeated from a known state, now with the length the device named: a first byte of 11 makes
    // the second read 13 bytes long.
    if (bootResync(kResyncTimeoutMs) != ResultOk) return ResultFailed;
    if (bootSendCommand(code, 0) != ResultOk) return ResultFailed;
    const size_t n = static_cast<size_t>(buffer[0]) + 2;
    if (bootRead(buffer, n, timeoutMs) != ResultOk) return ResultFailed;
    *length = n;
    return ResultOk;
}

// Fills target step by step: version, command codes, product id, device entry. The order matters,
// because GET VERSION and GET use fixed codes while GET ID uses the code that GET reported. On
// failure target keeps what was read so far; after an unknown id, for instance, productId is set
// and device is null. Later operations take their command codes from this target.
int LumirakDriver::bootConnect(boot::BootTarget& target, bool sendInit, uint32_t timeoutMs)
{
    BootSession session(*this);
    bootDrainInput();
    target = boot::BootTarget();
    if ((bootPortFlags_ & boot::kPortCmdInit) && sendInit) {
        // A caller probing for a bootloader with a short limit does not wait the full reply limit.
        if (bootInit(std::min(kReplyTimeoutMs, timeoutMs)) != ResultOk) {
            // A failed init does not end the connect: a session that is already open may still
            // answer, so GET VERSION decides. The drain removes leftovers of the init exchange
            // that would otherwise be read as its ACK.
            log(LogLevel::Warning, "VM: stm32_send_init_seq failed");
            bootDrainInput();
        }
    }
    ProgressEvent(0);
    // GET VERSION: version and two option bytes, then ACK.
    if (bootSendCommand(boot::kCmdGetVersion, 0) != ResultOk) return ResultFailed;
    uint8_t ver[3];
    const size_t verLen = (bootPortFlags_ & boot::kPortGvrEtx) ? 3 : 1;
    if (bootRead(ver, verLen, timeoutMs) != ResultOk) {
        bootFail("GET VERSION: reply ended early");
        return ResultFailed;
    }
    target.version = ver[0];
    if (verLen == 3) {
        target.option1 = ver[1];
        target.option2 = ver[2];
    }
    if (bootGetAck(0) != ResultOk) {
        bootFail("GET VERSION: no final ACK");
        return ResultFailed;
    }
    ProgressEvent(0);
    // GET: length, bootloader version, command codes.
    uint8_t buf[260];
    size_t len = 0;
    if (bootGuessLenCommand(boot::kCmdGet, buf, 17, timeoutMs, &len) != ResultOk) return ResultFailed;
    std::vector<uint8_t> unknown;
    if (!boot::parseGetReply(buf, len, &target, &unknown)) {
        bootFail("GET: malformed reply");
        return ResultFailed;
    }
    if (!unknown.empty()) {
        std::string line = "GET returns unknown commands (";
        for (size_t i = 0; i < unknown.size(); ++i) line += (i ? ", " : "") + hex2(unknown[i]);
        log(LogLevel::Debug, line + ")");
    }
    if (bootGetAck(0) != ResultOk) {
        bootFail("GET: no final ACK");
        return ResultFailed;
    }
    // A command slot at 0xFF means that the bootloader did not list the command. These three have
    // just been used or are needed next, so a list without them cannot be a good one.
    if (target.cmd.get == 0xFF || target.cmd.gvr == 0xFF || target.cmd.gid == 0xFF) {
        bootFail("Error: bootloader did not returned correct information from GET command");
        return ResultFailed;
    }
    ProgressEvent(0);
    // GET ID.
    if (bootGuessLenCommand(target.cmd.gid, buf, 1, timeoutMs, &len) != ResultOk) return ResultFailed;
    size_t idBytes = 0;
    if (!boot::parseGetIdReply(buf, len, &target.productId, &idBytes)) {
        bootFail("Only " + std::to_string(idBytes) + " bytes sent in the PID, unknown/unsupported device");
        return ResultFailed;
    }
    if (idBytes > 2) log(LogLevel::Debug, "This bootloader returns " + std::to_string(idBytes - 2) + " extra bytes in PID");
    if (bootGetAck(0) != ResultOk) {
        bootFail("GET ID: no final ACK");
        return ResultFailed;
    }
    ProgressEvent(0);
    target.device = boot::findDevice(target.productId);
    if (!target.device) {
        char b[80];
        std::snprintf(b, sizeof b, "Unknown/unsupported device (Device ID: 0x%03x)", target.productId);
        bootFail(b);
        return ResultFailed;
    }
    return ResultOk;
}

// Checks that the bootloader still answers by asking for its version, without init and without
// touching a target. timeoutMs applies to each of the three reads separately and must be above 0,
// since bootRead gives up at once with 0. After a failure the bytes already received are dropped,
// so half a reply does not disturb the next command.
int LumirakDriver::bootPing(uint32_t timeoutMs)
{
    BootSession session(*this);
    uint8_t ver[3];
    const size_t verLen = (bootPortFlags_ & boot::kPortGvrEtx) ? 3 : 1;
    if (bootSendCommand(boot::kCmdGetVersion, timeoutMs) == ResultOk && bootRead(ver, verLen, timeoutMs) == ResultOk &&
        bootGetAck(timeoutMs) == ResultOk)
        return ResultOk;
    bootDrainInput();
    return ResultFailed;
}

int LumirakDriver::bootReadMemory(const boot::BootTarget& target, uint32_t address, uint8_t* buffer, size_t length)
{
    BootSession session(*this);
    // Has to come before the length byte is built: 0 - 1 becomes 0xFF as a byte, which asks the
    // device for 256 bytes.
    if (length == 0) return ResultOk;
    if (length > boot::kMaxTransfer) {
        bootFail("Error: READ length limit at 256 bytes");
        return ResultFailed;
    }
    if (target.cmd.rm == 0xFF) {
        bootFail("Error: READ command not implemented in bootloader.");
        return ResultFailed;
    }
    if (bootWrite(boot::commandFrame(target.cmd.rm)) != ResultOk) return ResultFailed;
    // The first ACK is checked by itself because a NACK at this point means protection, which
    // callers can tell from ResultTimeout. A refusal of the address or the length returns
    // ResultFailed.
    const int first = bootGetAck(0);
    if (first == ResultTimeout) {
        // The device refuses to read: its flash is readout-protected.
        bootFail("READ refused at " + hex8(address) + " (readout protection)");
        return ResultTimeout;
    }
    if (first != ResultOk) {
        bootFail("READ: no ACK at " + hex8(address));
        return ResultFailed;
    }
    if (bootWrite(boot::addressFrame(address)) != ResultOk || bootGetAck(0) != ResultOk) {
        bootFail("READ: address " + hex8(address) + " refused");
        return ResultFailed;
    }
    // The count goes out as length - 1 with its complement, the same form as a command: 256 bytes
    // are sent as 0xFF 0x00, 16 bytes as 0x0F 0xF0.
    if (bootWrite(boot::commandFrame(static_cast<uint8_t>(length - 1))) != ResultOk || bootGetAck(0) != ResultOk) {
        bootFail("READ: length refused at " + hex8(address));
        return ResultFailed;
    }
    if (bootRead(buffer, length, kReplyTimeoutMs) != ResultOk) {
        bootFail("READ: data ended early at " + hex8(address));
        return ResultFailed;
    }
    return ResultOk;
}

// Three exchanges, each with its own ACK: command, address, data. A NACK at any of them returns
// ResultTimeout, any other trouble ResultFailed. A length that is no multiple of 4 is padded with
// 0xFF by writeDataFrame, so 5 bytes also write the 3 bytes behind them.
int LumirakDriver::bootWriteMemory(const boot::BootTarget& target, uint32_t address, const uint8_t* data,
                                   size_t length)
{
    BootSession session(*this);
    if (length == 0) return ResultOk;
    if (length > boot::kMaxTransfer) {
        bootFail("Error: READ length limit at 256 bytes");
        return ResultFailed;
    }
    if (address % 4 != 0) {
        bootFail("Error: WRITE address must be 4 byte aligned");
        return ResultFailed;
    }
    if (target.cmd.wm == 0xFF) {
        bootFail("Error: WRITE command not implemented in bootloader.");
        return ResultFailed;
    }
    if (bootWrite(boot::commandFrame(target.cmd.wm)) != ResultOk) return ResultFailed;
    const int first = bootGetAck(0);
    if (first != ResultOk) {
        bootFail(first == ResultTimeout ? "WRITE refused (NACK)" : "WRITE: no ACK");
        return first == ResultTimeout ? ResultTimeout : ResultFailed;
    }
    if (bootWrite(boot::addressFrame(address)) != ResultOk) return ResultFailed;
    const int second = bootGetAck(0);
    if (second != ResultOk) {
        bootFail("WRITE: address " + hex8(address) + " refused");
        return second == ResultTimeout ? ResultTimeout : ResultFailed;
    }
    if (bootWrite(boot::writeDataFrame(data, length)) != ResultOk) return ResultFailed;
    // The ACK for the data comes after the flash has been programmed, so it has a limit of its
    // own. The explicit timeout also allows retried reads on ports with kPortRetry, which the two
    // waits before it do not get.
    const int third = bootGetAck(kBlockWriteTimeoutMs);
    if (third != ResultOk) {
        bootFail("WRITE: data at " + hex8(address) + (third == ResultTimeout ? " refused (NACK)" : " not acknowledged"));
        return third == ResultTimeout ? ResultTimeout : ResultFailed;
    }
    return ResultOk;
}

// Shared by the protection commands: the first ACK accepts the command, the second reports that
// the work is done, and ackTimeoutMs applies to the second. The callers hold a session around
// this, so no other thread can slip in between the two.
int LumirakDriver::bootProtectionCommand(uint8_t code, uint32_t ackTimeoutMs, const char* what)
{
    const std::string name = what;
    if (code == 0xFF) {
        bootFail("Error: " + name + " command not implemented in bootloader.");
        return ResultFailed;
    }
    if (bootSendCommand(code, 0) != ResultOk) return ResultFailed;
    if (bootGetAck(ackTimeoutMs) != ResultOk) {
        bootFail("Error: Failed to " + name);
        return ResultFailed;
    }
    return ResultOk;
}

int LumirakDriver::bootWriteUnprotect(const boot::BootTarget& target)
{
    BootSession session(*this);
    return bootProtectionCommand(target.cmd.uw, kProtectTimeoutMs, "WRITE UNPROTECT");
}

int LumirakDriver::bootWriteProtect(const boot::BootTarget& target)
{
    BootSession session(*this);
    return bootProtectionCommand(target.cmd.wp, kProtectTimeoutMs, "WRITE PROTECT");
}

// This wipes the flash: the chip erases its contents as part of giving up the protection.
int LumirakDriver::bootReadoutUnprotect(const boot::BootTarget& target)
{
    BootSession session(*this);
    return bootProtectionCommand(target.cmd.ur, kReadoutUnprotectTimeoutMs, "READOUT UNPROTECT");
}

int LumirakDriver::bootReadoutProtect(const boot::BootTarget& target)
{
    BootSession session(*this);
    return bootProtectionCommand(target.cmd.rp, kProtectTimeoutMs, "READOUT PROTECT");
}

// The erase command is acknowledged before the erase frame is sent, and the second ACK comes when
// the whole chip is erased. Callers must have checked that cmd.er is not 0xFF, as bootErase does.
int LumirakDriver::bootMassErase(const boot::BootTarget& target)
{
    BootSession session(*this);
    if (bootSendCommand(target.cmd.er, 0) != ResultOk) {
        bootFail("Can't initiate chip mass erase!");
        return ResultFailed;
    }
    const bool extended = target.cmd.er == boot::kCmdExtendedErase;
    if (bootWrite(extended ? boot::extendedMassEraseFrame() : boot::standardMassEraseFrame()) != ResultOk ||
        bootGetAck(kMassEraseTimeoutMs) != ResultOk) {
        bootFail("Mass erase failed. Try specifying the number of pages to be erased.");
        return ResultFailed;
    }
    return ResultOk;
}

// Erases one group of consecutive pages with a single command. count must be at least 1, because
// the frames carry count - 1 and 0 would wrap to the code of a mass erase; the loop in bootErase
// guarantees that.
int LumirakDriver::bootErasePages(const boot::BootTarget& target, uint32_t firstPage, uint32_t count)
{
    BootSession session(*this);
    if (bootSendCommand(target.cmd.er, 0) != ResultOk) {
        bootFail("Page-by-page erase failed. Check the maximum pages your device supports.");
        return ResultFailed;
    }
    const bool extended = target.cmd.er == boot::kCmdExtendedErase;
    const auto frame = extended ? boot::extendedEraseFrame(firstPage, count) : boot::standardEraseFrame(firstPage, count);
    if (bootWrite(frame) != ResultOk || bootGetAck(count * kPageEraseTimeoutMsPerPage) != ResultOk) {
        bootFail("Page-by-page erase failed. Check the maximum pages your device supports.");
        return ResultFailed;
    }
    return ResultOk;
}

int LumirakDriver::bootErase(const boot::BootTarget& target, uint32_t firstPage, uint32_t count)
{
    BootSession session(*this);
    // Nothing to erase is a success, and so is a first page that does not fit the two bytes of a
    // page number. No command is sent in either case, not even the check for an erase command is
    // made.
    if (count == 0 || firstPage > 0xFFFF) return ResultOk;
    if (target.cmd.er == 0xFF) {
        bootFail("Error: ERASE command not implemented in bootloader.");
        return ResultFailed;
    }
    // For the whole chip firstPage is ignored. Parts flagged kFlagNoMassErase are erased page by
    // page instead: an STM32L031 with 32 KB in 128-byte pages gives 256 pages. A target without a
    // device entry has no known geometry, so it gets the mass erase.
    if (count == boot::kWholeChip) {
        if (!target.device || !(target.device->flags & boot::kFlagNoMassErase)) return bootMassErase(target);
        firstPage = 0;
        count = boot::flashPageCount(*target.device);
    }
    // The standard erase names pages in one byte each: at most 256 per command there.
    const uint32_t group = target.cmd.er == boot::kCmdExtendedErase ? boot::kMaxPagesPerErase : 256;
    while (count > 0) {
        const uint32_t n = std::min(count, group);
        // Stops at the first group that fails; the groups before it stay erased.
        if (bootErasePages(target, firstPage, n) != ResultOk) return ResultFailed;
        firstPage += n;
        count -= n;
    }
    return ResultOk;
}

// After the ACK for the address the bootloader jumps to the program there, so further commands
// need a new bootloader session.
int LumirakDriver::bootGo(const boot::BootTarget& target, uint32_t address)
{
    BootSession session(*this);
    if (target.cmd.go == 0xFF) {
        bootFail("Error: GO command not implemented in bootloader.");
        return ResultFailed;
    }
    if (bootSendCommand(target.cmd.go, 0) != ResultOk) return ResultFailed;
    if (bootWrite(boot::addressFrame(address)) != ResultOk || bootGetAck(0) != ResultOk) {
        bootFail("GO: address " + hex8(address) + " refused");
        return ResultFailed;
    }
    return ResultOk;
}

// Starts the program without reading any answer, for a line on which replies cannot be relied on.
// The pause stands in for the wait for the command's ACK, and a target that lists no GO gets the
// standard code. ResultOk says that the bytes were sent, not that the program runs, and answers to
// them stay in the input until someone drains it.
int LumirakDriver::bootGoBlind(const boot::BootTarget& target, uint32_t address)
{
    BootSession session(*this);
    const uint8_t code = target.cmd.go == 0xFF ? boot::kCmdGo : target.cmd.go;
    if (bootWrite(boot::commandFrame(code)) != ResultOk) return ResultFailed;
    timing::pauseMs(kGoBlindPauseMs);
    return bootWrite(boot::addressFrame(address));
}

// Computes the CRC of start up to but not including end, in the device if it has the command, else
// here from the memory it reads. The session spans the whole loop, so no other command runs
// between two blocks. An empty range in the second case gives the start value 0xFFFFFFFF.
int LumirakDriver::bootCrc(const boot::BootTarget& target, uint32_t start, uint32_t end, uint32_t* crc)
{
    BootSession session(*this);
    if (start % 4 != 0 || end % 4 != 0 || end < start) {
        bootFail("Start and end addresses must be 4 byte aligned");
        return ResultFailed;
    }
    if (target.cmd.crc != 0xFF) {
        if (bootSendCommand(target.cmd.crc, 0) != ResultOk) return ResultFailed;
        if (bootWrite(boot::addressFrame(start)) != ResultOk || bootGetAck(0) != ResultOk) return ResultFailed;
        // The second address frame carries the length in bytes, not the end address; the form is
        // the same, four bytes and their XOR.
        if (bootWrite(boot::addressFrame(end - start)) != ResultOk || bootGetAck(0) != ResultOk) return ResultFailed;
        if (bootGetAck(0) != ResultOk) return ResultFailed;
        uint8_t r[5];
        // Four bytes of CRC, highest first, then their XOR: 12 34 56 78 (hex) must be followed by
        // 08 and gives 0x12345678.
        if (bootRead(r, 5, kReplyTimeoutMs) != ResultOk || boot::xorOf(r, 4) != r[4]) {
            bootFail("Failed to read CRC");
            return ResultFailed;
        }
        *crc = uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3];
        return ResultOk;
    }
    // The start value of the STM32 CRC unit after a reset. Both ends are multiples of 4, so each
    // block is too and stm32Crc drops no bytes: a range of 0x210 bytes is read as 256, 256 and 16.
    uint32_t value = 0xFFFFFFFF;
    uint8_t buf[boot::kMaxTransfer];
    for (uint32_t a = start; a < end;) {
        const uint32_t n = std::min<uint32_t>(boot::kMaxTransfer, end - a);
        if (bootReadMemory(target, a, buf, n) != ResultOk) {
            bootFail("Failed to read memory at address " + hex8(a) + ", target write-protected?");
            return ResultFailed;
        }
        value = boot::stm32Crc(value, buf, n);
        a += n;
    }
    *crc = value;
    return ResultOk;
}

}  // namespace lumirak
