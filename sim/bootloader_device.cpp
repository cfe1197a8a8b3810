// The virtual STM32 bootloader: AN3155 from the device's side.
#include "bootloader_device.h"

#include <algorithm>

#include "boot_protocol.h"

namespace lidarsim {

namespace b = lumirak::boot;

namespace {
constexpr uint8_t kBootloaderVersion = 0x31;
constexpr int kBusyIntervalMs = 5;
}  // namespace

// An unknown product id still gets a usable flash: 0x10000 bytes from 0x08000000 in pages of 1024
// bytes, which makes 64 pages. flashEnd counts as the first address past the flash, and the first
// entry of pageSizes is used for the whole model, so there is one page size throughout.
BootloaderDevice::BootloaderDevice(uint16_t productId, const BootConfig& config) : productId_(productId), config_(config)
{
    const b::BootDevice* dev = b::findDevice(productId);
    const uint32_t start = dev ? dev->flashStart : 0x08000000;
    const uint32_t size = dev ? dev->flashEnd - dev->flashStart : 0x10000;
    const uint32_t page = dev && !dev->pageSizes.empty() ? dev->pageSizes.front() : 1024;
    flash_ = std::make_unique<FlashModel>(start, size, page);
    wrp_ = config.writeProtected;
    rdp_ = config.readProtected;
}

// Protection follows the config only where its flag differs from the one set before. Host commands
// may have changed wrp_ and rdp_ meanwhile, and passing the same flags again, for instance to
// switch a fault on, must not undo that.
void BootloaderDevice::setConfig(const BootConfig& config)
{
    if (config.writeProtected != config_.writeProtected) wrp_ = config.writeProtected;
    if (config.readProtected != config_.readProtected) rdp_ = config.readProtected;
    config_ = config;
}

// A new session starts with a clean line: unsent replies and the busy times of the last one are
// dropped. The flash, wrp_, rdp_ and readCommandCount_ are left as they are, so what an earlier
// session did to the board lasts.
void BootloaderDevice::enter(int baud, Clock::time_point now)
{
    baud_ = baud > 0 ? baud : 115200;
    leftForApplication_ = false;
    out_.clear();
    rxFree_ = txFree_ = busyUntil_ = now;
    // writeFrameCount_ runs on over the board's sessions: a NACKed write stays a one-off.
    receivedTotal_ = 0;
    reset();
}

// out_ and the line times are left alone here. The commands that restart the chip queue their ACKs
// first and then call this, and those bytes must still reach the host.
void BootloaderDevice::reset()
{
    state_ = State::WaitInit;
    buf_.clear();
    busyStream_ = false;
}

// At 115200 baud this gives 11 * 1000000000 / 115200 = 95486 ns. The product needs 64 bits. The
// division relies on baud_ being positive, which enter() ensures. Without the line model a byte
// takes no time.
std::chrono::nanoseconds BootloaderDevice::byteTime() const
{
    if (!config_.lineModel) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(int64_t(kBitsPerByte8E1) * 1000000000LL / baud_);
}

std::chrono::nanoseconds BootloaderDevice::fromMs(double ms)
{
    return std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6));
}

void BootloaderDevice::send(std::initializer_list<uint8_t> bytes, Clock::time_point ready)
{
    send(std::vector<uint8_t>(bytes), ready);
}

// Bytes are queued back to back, starting at the later of ready and the end of the byte before.
// Two sends with the same ready time therefore keep their order, and out_ stays sorted by time, as
// takeDue() and nextDue() expect.
void BootloaderDevice::send(const std::vector<uint8_t>& bytes, Clock::time_point ready)
{
    Clock::time_point t = std::max(ready, txFree_);
    for (uint8_t v : bytes) {
        if (config_.faults.garbageReplies) {
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            v = static_cast<uint8_t>(garbageSeed_ >> 16);
            // A garbled byte that happens to equal ACK, NACK or BUSY would pass for a real answer.
            // Flipping one bit prevents that: 0x79 becomes 0x39.
            if (v == b::kAck || v == b::kNack || v == b::kBusy) v ^= 0x40;
        }
        t += byteTime();
        out_.emplace_back(t, v);
        ++stats_.bytesSent;
    }
    txFree_ = t;
}

std::vector<uint8_t> BootloaderDevice::takeDue(Clock::time_point now)
{
    std::vector<uint8_t> due;
    while (!out_.empty() && out_.front().first <= now) {
        due.push_back(out_.front().second);
        out_.pop_front();
    }
    // The endless BUSY stream keeps one byte queued ahead, added when the queue has run dry. That
    // gives nextDue() a time to report without letting out_ grow. The next byte is due 5 ms after
    // now or after the last one, whichever is later.
    if (busyStream_ && out_.empty()) {
        const Clock::time_point next = std::max(txFree_, now) + std::chrono::milliseconds(kBusyIntervalMs);
        out_.emplace_back(next, b::kBusy);
        txFree_ = next;
    }
    return due;
}

BootloaderDevice::Clock::time_point BootloaderDevice::nextDue() const
{
    if (out_.empty()) return Clock::time_point::max();
    return out_.front().first;
}

void BootloaderDevice::feed(const uint8_t* data, size_t length, Clock::time_point now)
{
    for (size_t i = 0; i < length; ++i) {
        // A byte has arrived when its last bit is in; the device only looks at it once it is
        // done with the flash operation before.
        const Clock::time_point at = std::max({now, rxFree_, busyUntil_}) + byteTime();
        rxFree_ = at;
        ++stats_.bytesReceived;
        ++receivedTotal_;
        // A new byte from the host ends the BUSY stream. A BUSY byte that is already queued still
        // goes out.
        busyStream_ = false;
        // With a limit of 10 the tenth byte is still handled and the eleventh silences the device,
        // dropping replies that were not taken yet. The count starts again at enter().
        if (config_.faults.silentAfterBytes > 0 && receivedTotal_ > uint64_t(config_.faults.silentAfterBytes)) {
            state_ = State::Silent;
            out_.clear();
        }
        process(data[i], at);
    }
}

// The frame is a big-endian address and the XOR of its four bytes: 08 00 10 00 18 gives
// 0x08001000. On failure the target is not written.
bool BootloaderDevice::validAddressFrame(uint32_t* address) const
{
    if (buf_.size() != 5 || b::xorOf(buf_.data(), 4) != buf_[4]) return false;
    *address = uint32_t(buf_[0]) << 24 | uint32_t(buf_[1]) << 16 | uint32_t(buf_[2]) << 8 | buf_[3];
    return true;
}

void BootloaderDevice::process(uint8_t byte, Clock::time_point at)
{
    switch (state_) {
    case State::Silent:
        return;
    case State::WaitInit:
        if (byte == b::kInit && !config_.faults.ignoreInit) {
            send({b::kAck}, at);
            state_ = State::Command;
        }
        return;
    case State::Command:
        if (buf_.empty() && byte == b::kInit) {
            // An init byte while already connected: the host did not close the last session.
            send({b::kNack}, at);
            return;
        }
        // A command is its code followed by the complement, such as 0x11 0xEE. Until the second
        // byte arrives the code waits in buf_, which also makes betweenCommands() false.
        buf_.push_back(byte);
        if (buf_.size() < 2) return;
        {
            const uint8_t code = buf_[0];
            const bool ok = buf_[1] == uint8_t(code ^ 0xFF);
            buf_.clear();
            if (!ok || config_.faults.nackEverything) {
                send({b::kNack}, at);
                return;
            }
            handleCommand(code, at);
        }
        return;
    case State::ReadAddress:
    case State::GoAddress:
    case State::WriteAddress: {
        buf_.push_back(byte);
        if (buf_.size() < 5) return;
        uint32_t addr = 0;
        const bool ok = validAddressFrame(&addr);
        buf_.clear();
        // READ and WRITE must start inside the flash, while GO may name an address outside it. The
        // end of the range is checked later, once the length is known.
        const bool inFlash = flash_->contains(addr, 1);
        if (!ok || (!inFlash && state_ != State::GoAddress)) {
            send({b::kNack}, at);
            state_ = State::Command;
            return;
        }
        address_ = addr;
        send({b::kAck}, at);
        if (state_ == State::ReadAddress) state_ = State::ReadLength;
        else if (state_ == State::WriteAddress) state_ = State::WriteData;
        else {
            leftForApplication_ = true;
            state_ = State::Silent;
        }
        return;
    }
    case State::ReadLength: {
        buf_.push_back(byte);
        if (buf_.size() < 2) return;
        const uint8_t n = buf_[0];
        const bool ok = buf_[1] == uint8_t(n ^ 0xFF);
        buf_.clear();
        state_ = State::Command;
        // The length byte is one less than the number of bytes wanted, so 0xFF reads 256. The
        // state is already back at Command, so a refusal needs no clean-up.
        std::vector<uint8_t> data(size_t(n) + 1);
        if (!ok || !flash_->read(address_, data.data(), data.size())) {
            send({b::kNack}, at);
            return;
        }
        send({b::kAck}, at);
        send(data, at);
        return;
    }
    case State::WriteData:
        buf_.push_back(byte);
        // A write frame is the count N, N + 1 data bytes and a checksum, N + 3 bytes in all. A
        // count of 3 means 4 data bytes and 6 bytes in total.
        if (buf_.size() < size_t(buf_[0]) + 3) return;
        finishWrite(at);
        return;
    case State::Erase:
        buf_.push_back(byte);
        if (command_ == b::kCmdErase) {
            // FF 00 is the mass erase of the standard command and is complete after two bytes. A
            // page list is as long as its count says: N, N + 1 page numbers and the checksum.
            if (buf_.size() == 2 && buf_[0] == 0xFF && buf_[1] == 0x00) return finishErase(at);
            if (buf_.size() < size_t(buf_[0]) + 3) return;
        } else {
            if (buf_.size() < 3) return;
            const uint16_t n = uint16_t(buf_[0] << 8 | buf_[1]);
            if (n >= 0xFFF0) return finishErase(at);  // special erase: bank or mass, then checksum
            // The extended command has a two-byte count and two bytes per page. A count of 1 means
            // two pages: 2 + 4 + 1 = 7 bytes.
            if (buf_.size() < 2 + (size_t(n) + 1) * 2 + 1) return;
        }
        finishErase(at);
        return;
    case State::WriteProtectList:
        buf_.push_back(byte);
        if (buf_.size() < size_t(buf_[0]) + 3) return;
        buf_.clear();
        wrp_ = true;
        send({b::kAck}, at);
        reset();
        return;
    }
}

void BootloaderDevice::handleCommand(uint8_t code, Clock::time_point at)
{
    command_ = code;
    const uint8_t eraseCode = config_.eraseCommand == b::kCmdErase ? b::kCmdErase : b::kCmdExtendedErase;
    // Cases that have answered return. A break means refusal and leads to the shared NACK below
    // the switch, which puts the state back to Command.
    switch (code) {
    case b::kCmdGet: {
        const std::vector<uint8_t> cmds = {b::kCmdGet, b::kCmdGetVersion, b::kCmdGetId, b::kCmdReadMemory, b::kCmdGo,
                                           b::kCmdWriteMemory, eraseCode, b::kCmdWriteProtect, b::kCmdWriteUnprotect,
                                           b::kCmdReadoutProtect, b::kCmdReadoutUnprotect};
        std::vector<uint8_t> reply = {b::kAck, uint8_t(cmds.size()), kBootloaderVersion};
        reply.insert(reply.end(), cmds.begin(), cmds.end());
        reply.push_back(b::kAck);
        send(reply, at);
        return;
    }
    case b::kCmdGetVersion:
        send({b::kAck, kBootloaderVersion, 0x00, 0x00, b::kAck}, at);
        return;
    case b::kCmdGetId:
        send({b::kAck, 0x01, uint8_t(productId_ >> 8), uint8_t(productId_), b::kAck}, at);
        return;
    case b::kCmdReadMemory:
        if (rdp_) break;
        // The count is raised before the comparison and so starts at 1, which keeps a fault number
        // of 0 from matching. Reads refused for readout protection are not counted.
        if (++readCommandCount_ == config_.faults.nackReadNumber) break;
        send({b::kAck}, at);
        state_ = State::ReadAddress;
        return;
    case b::kCmdGo:
        if (rdp_) break;
        send({b::kAck}, at);
        state_ = State::GoAddress;
        return;
    case b::kCmdWriteMemory:
        if (rdp_) break;
        send({b::kAck}, at);
        state_ = State::WriteAddress;
        return;
    case b::kCmdErase:
    case b::kCmdExtendedErase:
        if (rdp_ || code != eraseCode) break;
        send({b::kAck}, at);
        state_ = State::Erase;
        return;
    case b::kCmdWriteProtect:
        if (rdp_) break;
        send({b::kAck}, at);
        state_ = State::WriteProtectList;
        return;
    case b::kCmdWriteUnprotect:
        // Clears the protection and resets the chip (option bytes reload).
        if (rdp_) break;
        ++stats_.writeUnprotects;
        wrp_ = false;
        send({b::kAck, b::kAck}, at);
        reset();
        return;
    case b::kCmdReadoutProtect:
        rdp_ = true;
        send({b::kAck, b::kAck}, at);
        reset();
        return;
    case b::kCmdReadoutUnprotect: {
        // Lifting readout protection mass-erases the whole flash, then resets the chip.
        ++stats_.readoutUnprotects;
        send({b::kAck}, at);
        flash_->eraseAll();
        const auto done = at + fromMs(kFlashMassEraseMs * (config_.lineModel ? 1 : 0));
        stats_.flashBusyMs += kFlashMassEraseMs;
        // The first ACK leaves at once and the second when the modelled erase ends. feed() takes
        // no byte before busyUntil_, so an init byte sent during the erase is handled after it.
        busyUntil_ = done;
        rdp_ = false;
        wrp_ = false;
        send({b::kAck}, done);
        reset();
        return;
    }
    default:
        break;
    }
    send({b::kNack}, at);
    state_ = State::Command;
}

void BootloaderDevice::finishWrite(Clock::time_point at)
{
    state_ = State::Command;
    const size_t n = size_t(buf_[0]) + 1;
    const bool ok = b::xorOf(buf_.data(), n + 1) == buf_[n + 1];
    std::vector<uint8_t> data(buf_.begin() + 1, buf_.begin() + 1 + n);
    buf_.clear();
    ++stats_.writeFrames;
    ++writeFrameCount_;
    if (config_.faults.busyOnWrite) {
        busyStream_ = true;
        send({b::kBusy}, at);
        return;
    }
    // With nackWriteNumber 3 and nackWriteCount 2, frames 3 and 4 are refused. A repeated frame
    // counts as a new one, so after a single fault the host's retry gets through. A refused frame
    // programs nothing.
    if (!ok || wrp_ || !flash_->contains(address_, n) ||
        (config_.faults.nackWriteNumber > 0 && writeFrameCount_ >= config_.faults.nackWriteNumber &&
         writeFrameCount_ < config_.faults.nackWriteNumber + config_.faults.nackWriteCount)) {
        send({b::kNack}, at);
        return;
    }
    flash_->program(address_, data.data(), n);
    // 256 bytes are 128 half-words of 53.5 us, or 6.848 ms. The statistics take this time in
    // either mode, but the ACK waits for it only with the line model.
    const double ms = (n / 2.0) * kFlashHalfWordProgramUs / 1000.0;
    stats_.flashBusyMs += ms;
    const auto done = at + (config_.lineModel ? fromMs(ms) : std::chrono::nanoseconds(0));
    busyUntil_ = done;
    send({b::kAck}, done);
}

void BootloaderDevice::finishErase(Clock::time_point at)
{
    state_ = State::Command;
    ++stats_.eraseCommands;
    std::vector<uint8_t> frame;
    frame.swap(buf_);
    double ms = 0;
    bool ok = true;
    std::vector<uint32_t> pages;
    bool mass = false;
    if (command_ == b::kCmdErase) {
        if (frame.size() == 2 && frame[0] == 0xFF && frame[1] == 0x00) {
            mass = true;
        } else {
            ok = b::xorOf(frame.data(), frame.size() - 1) == frame.back();
            for (size_t i = 1; i + 1 < frame.size(); ++i) pages.push_back(frame[i]);
        }
    } else {
        const uint16_t n = uint16_t(frame[0] << 8 | frame[1]);
        if (n >= 0xFFF0) {
            // FFFF mass erase; FFFE/FFFD bank erases (one bank here). Checksum over both bytes.
            ok = n >= 0xFFFD && (frame[0] ^ frame[1]) == frame[2];
            mass = true;
        } else {
            ok = b::xorOf(frame.data(), frame.size() - 1) == frame.back();
            for (size_t i = 2; i + 2 < frame.size(); i += 2) pages.push_back(uint32_t(frame[i] << 8 | frame[i + 1]));
        }
    }
    // One page number past the end refuses the whole list before a page is touched.
    for (uint32_t p : pages) ok = ok && p < flash_->pageCount();
    if (!ok || wrp_) {
        send({b::kNack}, at);
        return;
    }
    // The ignored erase passes the same checks, then continues with an empty page list: nothing is
    // erased, no time is added and the host gets its ACK.
    if (config_.faults.eraseIgnored) {
        pages.clear();
        mass = false;
    } else if (mass) {
        flash_->eraseAll();
        ms = kFlashMassEraseMs;
        ++stats_.massErases;
    }
    if (!mass) {
        for (uint32_t p : pages) flash_->erasePage(p);
        ms = kFlashPageEraseMs * pages.size();
        stats_.pagesErased += static_cast<int>(pages.size());
    }
    stats_.flashBusyMs += ms;
    const auto done = at + (config_.lineModel ? fromMs(ms) : std::chrono::nanoseconds(0));
    busyUntil_ = done;
    send({b::kAck}, done);
}

}  // namespace lidarsim
