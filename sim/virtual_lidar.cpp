// VirtualLidar: the device core behind its transports, driven by one I/O thread.
//
// The thread polls the pty master, the TCP listener or client and a wake-up descriptor, with
// a timeout that ends when the next packet is due, so it never spins: with nothing to do it
// sleeps up to kIdlePollMs. Everything it touches is guarded by one lock, which it releases
// while polling; API calls that open or close descriptors bump a generation counter and wake
// the thread, which then throws away that poll's results.
#include "virtual_lidar.h"
#include "firmware_image.h"
#include "flash_params.h"
#include "power_up_boot.h"

#include "raw_recording.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <mutex>
#include <thread>

#include "bootloader_device.h"
#include "timing.h"
#include "command_parser.h"
#include "device_core.h"
#include "fault_injector.h"
#include "output_queue.h"
#include "pty_port.h"
#include "tcp_port.h"

namespace lidarsim {
namespace {
constexpr int kIdlePollMs = 100;
constexpr size_t kReadChunkBytes = 4096;
constexpr size_t kMaxLogBytes = 8 * 1024 * 1024;  // the received-byte log stops growing here

// What a byte stream sent at one rate looks like to a receiver at another: a different
// number of bytes with unrelated values (a fixed mixing, so runs repeat).
std::vector<uint8_t> garble(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out;
    out.reserve(bytes.size() / 2 + 1);
    uint8_t mix = 0x3D;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        mix = static_cast<uint8_t>(mix * 31 + bytes[i] + (bytes[i + 1] << 1));
        out.push_back(static_cast<uint8_t>(mix | 0x80));  // high bit: a stop bit read as data
    }
    return out;
}
constexpr uint16_t kModuleProductId = 0x440;  // STM32F030x8: 64 KB flash, 1 KB pages
constexpr uint16_t kBaseProductId = 0x444;    // STM32F03xx4/6: 32 KB flash, 1 KB pages

// A fresh base (its block still erased) leaves the factory with the defaults, the motor
// direction, sample rate and heartbeat the unit is configured with, and its serial (the
// block layout: flash_params.h).
void seedBaseConfiguration(FlashModel& flash, const SimConfig& config)
{
    uint8_t block[64];
    if (!flash.read(kBaseBlockAddress, block, sizeof block)) return;
    for (uint8_t b : block)
        if (b != 0xFF) return;
    uint32_t words[kBaseBlockWords] = {1, 0, 600, 350, 2100, 300, 1900, 40, 1500, 0, 0, 0};
    words[9] = config.motorDirection ? 1 : 0;
    const std::vector<int> rates = modelInfo(config.modelCode).sampleRates;
    const int rate = rates.empty() ? 0 : rates[std::min<size_t>(config.sampleRateCode, rates.size() - 1)];
    words[10] = rate == 8000 ? 1 : rate == 9000 ? 2 : 0;
    words[11] = config.heartbeatProtection ? 0 : 1;
    for (int i = 0; i < kBaseBlockWords; ++i)
        for (int k = 0; k < 4; ++k) block[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    for (int i = 0; i < 16; ++i) block[kBaseBlockSerialOffset + i] = config.serial[static_cast<size_t>(i)];
    flash.program(kBaseBlockAddress, block, sizeof block);
}

void putLe32(uint8_t* at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

// What a module leaves the factory with in its key block at 0x0800F000: three float32
// correction coefficients, two words, the 16 serial digits. Its parameter record at
// 0x0800F800 is written by the console (a two-board unit's leaves the factory filled in).
void seedModuleKeyBlock(FlashModel& flash, const std::array<uint8_t, 16>& serial)
{
    uint8_t key[36];
    const float coefficients[3] = {1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &coefficients[i], sizeof bits);
        putLe32(key + 4 * i, bits);
    }
    putLe32(key + 12, 0);
    putLe32(key + 16, 0);
    std::memcpy(key + kModuleKeySerialOffset, serial.data(), serial.size());
    flash.program(kModuleKeyBlockAddress, key, sizeof key);
}
}  // namespace

struct VirtualLidar::Impl {
    explicit Impl(const SimConfig& config) : core(config)
    {
        injector.reseed(config.faults.seed);
        boards[0] = std::make_unique<BootloaderDevice>(kModuleProductId, config.boot);
        boards[1] = std::make_unique<BootloaderDevice>(kBaseProductId, config.boot);
        bool moduleKnown = false, baseKnown = false;
        // The flash images live in the state folder; a console given a folder of its own
        // keeps its parameters in flash images there.
        const std::string stateDir = config.stateDir.empty() ? config.console.stateDir : config.stateDir;
        if (!stateDir.empty()) {
            ::mkdir(stateDir.c_str(), 0755);
            std::string error;
            struct stat st;
            moduleKnown = ::stat((stateDir + "/module.bin").c_str(), &st) == 0;
            baseKnown = ::stat((stateDir + "/base.bin").c_str(), &st) == 0;
            boards[0]->flash().attachFile(stateDir + "/module.bin", &error);
            boards[1]->flash().attachFile(stateDir + "/base.bin", &error);
            // A board without a program (a cut upgrade) powers up in its bootloader.
            if (auto b = bootloaderAtPowerUp(boards[0]->flash(), moduleKnown, boards[1]->flash(), baseKnown,
                                             core.console().twoBoards()))
                startBootloader(*b, kPowerUpBootBaud, Clock::now());
            // Behind a base, a module without a program powers up in its bootloader too; the
            // base's program holds the line.
            moduleParked = core.console().twoBoards() && moduleKnown && flashHasNoProgram(boards[0]->flash());
        }
        // Only a board met for the first time gets the simulated firmware and the factory
        // configuration block: flash kept in a state file is the device's as it was left (an
        // erase cut short stays erased, so the host must bring back what it carried).
        if (!moduleKnown) {
            seedSimulatedProgram(boards[0]->flash());
            seedModuleKeyBlock(boards[0]->flash(), config.serial);
        }
        if (!baseKnown) {
            seedSimulatedProgram(boards[1]->flash());
            seedBaseConfiguration(boards[1]->flash(), config);
        }
        // The consoles keep their stored parameters in the flash (an old state folder's
        // params.json moves there now).
        core.console().attachFlash(&boards[0]->flash(), &boards[1]->flash());
        if (!moduleKnown && core.console().twoBoards()) core.console().storeToFlash(Board::Module);
        // A base kept from an earlier run starts with the page its flash holds.
        if (baseKnown) core.applyBasePage();
        // A board whose program cannot start (its vector table erased or stray) and that
        // does not sit in its bootloader answers nothing.
        if (!bootActive) {
            for (int i = 0; i < 2; ++i) {
                const bool known = i == 0 ? moduleKnown : baseKnown;
                if (known && !vectorTableValid(boards[i]->flash())) dead[i] = true;
            }
            if (!core.console().twoBoards()) dead[1] = false;
        }
        // The module answers the device-info request: it reports the version of the program
        // in its flash when that is a stamped build (runs under the instance's lock).
        core.setFirmwareProbe([this] { return imageFirmwareVersion(boards[0]->flash().bytes()); });
        // ... and the serial its key block holds.
        core.setSerialProbe([this] { return moduleSerialDigits(boards[0]->flash()); });
    }
    // A board whose program did not start (GO into an erased or stray vector table): it
    // answers nothing until the unit is powered again or the board enters its bootloader.
    bool dead[2] = {false, false};  // module, base
    // Commands a dead board would have taken are dropped.
    bool unheard(uint8_t code) const
    {
        if (dead[1] && core.console().twoBoards()) return true;
        if (!dead[0]) return false;
        if (!core.console().twoBoards()) return true;
        return !ConsoleDevice::isConsoleCode(code) || core.console().routeOf(code) == Board::Module;
    }
    void powerUp(Clock::time_point now);

    mutable std::mutex m;
    DeviceCore core;
    FaultInjector injector;
    PtyPort pty;
    TcpPort tcp;
    std::string ptyLink;      // remembered for replug
    uint16_t tcpListenPort = 0;
    bool tcpWanted = false;
    bool plugged = true;
    OutputQueue ptyOut, tcpOut;
    CommandParser ptyParser, tcpParser;
    std::vector<uint8_t> log;
    Clock::time_point silenceUntil{};
    std::unique_ptr<BootloaderDevice> boards[2];  // module, base
    BootloaderDevice* bootActive = nullptr;        // owns the byte stream while set
    // A console command asked a board to jump into its bootloader; taken over once the
    // command's reply is queued, so the reply still goes out in the application's framing.
    bool bootPending = false;
    // The module's bootloader reached through the base's pass-through: between bootloader
    // commands the base still listens for its frames 0x3D and 0x3C and then takes the line
    // back (the module stays in its bootloader until 0x14 passes the line to it again).
    bool bootThroughBase = false;
    bool heldFrameStart = false;
    // The module of a two-board unit is in its bootloader while the base holds the line (at
    // power-up without a program, or after the base took the line back): the base passes
    // the module's frames (device information, health, scan) to it as always, and a
    // bootloader answers none of them. The base's own frames and console still answer.
    bool moduleParked = false;
    static bool moduleAnswersFrame(uint8_t code)
    {
        return code == 0x90 || code == 0x92 || code == 0x93 || code == 0x60 || code == 0x61;
    }
    Board bootPendingBoard = Board::Module;
    int bootPendingBaud = 115200;
    void startBootloader(Board board, int baud, Clock::time_point now);
    // The unit's program boots (after GO or a reset): nothing is heard or said until then.
    Clock::time_point bootingUntil{};
    int boots = 0;
    int64_t bootUs = 0;
    void startBooting(Clock::time_point now)
    {
        const double ms = std::max(core.config().bootMs, core.config().startupMs) * lumirak::timing::scale();
        bootingUntil = now + std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0));
        ++boots;
        bootUs += static_cast<int64_t>(ms * 1000.0);
        ptyParser.reset();
        tcpParser.reset();
    }
    void pumpBootloader(Clock::time_point now);
    // A board starts its program (GO, power-up): a strict console starts unentered, and a
    // board with a start-up time says its text once it has started.
    void boardStarted(Board board, Clock::time_point now)
    {
        core.boardStarted(board);
        if (core.config().startupMs > 0) core.queueStartupText(board, core.startupDue(now, lumirak::timing::scale()));
    }
    uint64_t generation = 0;

    std::thread thread;
    std::atomic<bool> stopping{false};
    int wakeFd = -1;

    void ensureThread();
    void wake() const;
    void loop();
    // How long the loop may sleep, in microseconds: a bootloader's due byte goes out on time,
    // not at the next whole millisecond (thousands of round trips would each pay for it).
    int64_t pollTimeoutUs(Clock::time_point now) const;
    void receive(int fd, bool socket, CommandParser& parser, OutputQueue& out, Clock::time_point now);
    // toBootloader false: only the base listens (for its frames 0x3D/0x3C), the module's
    // bootloader behind it hears nothing.
    void onBytes(const uint8_t* data, size_t n, CommandParser& parser, OutputQueue& out, Clock::time_point now,
                 bool toBootloader = true);
    void stream(Clock::time_point now);
    // Under the line model the application's replies take their time on the pty's line
    // (8N1 at the device's rate, else the host's); bootloader bytes keep their own timing.
    bool pacedText() const { return core.config().boot.lineModel; }
    std::chrono::nanoseconds textByteTime() const
    {
        uint32_t baud = core.config().lineBaud;
        if (baud == 0) baud = pty.hostBaud();
        if (baud == 0) baud = 115200;
        return std::chrono::nanoseconds(10LL * 1000000000LL / baud);
    }
    void queueReplies(std::vector<Bytes>& replies, OutputQueue& out)
    {
        const bool console = core.lastWasConsole();
        for (Bytes& r : replies) {
            if (console) r = injector.applyToText(std::move(r), core.config().faults);
            out.pushReply(std::move(r), &out == &ptyOut && pacedText());
        }
    }
    // True while the host's line rate differs from the device's UART rate.
    bool lineMismatch() const;
    bool programLineMismatch() const;  // the host's line differs from the program's UART
    void dropTcpClient();
    void closePorts();
};

void VirtualLidar::Impl::ensureThread()
{
    if (thread.joinable()) return;
    if (wakeFd < 0) wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopping = false;
    thread = std::thread([this] { loop(); });
}

void VirtualLidar::Impl::wake() const
{
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

int64_t VirtualLidar::Impl::pollTimeoutUs(Clock::time_point now) const
{
    Clock::time_point due = std::min(core.nextPacketDue(), core.nextTextDue());
    if (bootActive) due = std::min(due, bootActive->nextDue());
    const Clock::time_point paced = pty.isOpen() ? ptyOut.nextWrite() : Clock::time_point::max();
    due = std::min(due, paced);
    if (due == Clock::time_point::max()) return int64_t(kIdlePollMs) * 1000;
    if (due <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
    // Measurement packets keep the whole-millisecond steps (fewer wake-ups while streaming).
    const int64_t wait = bootActive || due == paced ? us + 1 : (us + 999) / 1000 * 1000;
    return std::min<int64_t>(int64_t(kIdlePollMs) * 1000, wait);
}

void VirtualLidar::Impl::onBytes(const uint8_t* data, size_t n, CommandParser& parser, OutputQueue& out,
                                 Clock::time_point now, bool toBootloader)
{
    const size_t room = kMaxLogBytes > log.size() ? kMaxLogBytes - log.size() : 0;
    log.insert(log.end(), data, data + std::min(n, room));
    size_t first = 0;
    if (bootActive && bootThroughBase) {
        for (; first < n && bootActive; ++first) {
            const uint8_t byte = data[first];
            if (heldFrameStart) {
                heldFrameStart = false;
                if (byte == 0x3D || byte == 0x3C) {
                    bootActive = nullptr;
                    bootThroughBase = false;
                    moduleParked = true;
                    core.console().endPassThrough();
                    parser.reset();
                    Command taken;
                    parser.feed(0xA5, &taken);
                    if (parser.feed(byte, &taken)) {
                        std::vector<Bytes> replies;
                        core.handle(taken, now, &replies);
                        queueReplies(replies, out);
                    }
                    continue;
                }
                if (!toBootloader) {
                    heldFrameStart = byte == 0xA5;
                    continue;
                }
                const uint8_t start = 0xA5;
                bootActive->feed(&start, 1, now);
                bootActive->feed(&byte, 1, now);
            } else if (byte == 0xA5 && (!toBootloader || bootActive->betweenCommands())) {
                heldFrameStart = true;
            } else if (toBootloader) {
                bootActive->feed(&byte, 1, now);
            }
        }
        if (bootActive) return;
    }
    if (bootActive) {
        bootActive->feed(data, n, now);
        return;
    }
    Command cmd;
    for (size_t i = first; i < n; ++i) {
        if (!parser.feed(data[i], &cmd)) continue;
        if (unheard(cmd.code)) continue;
        if (moduleParked && moduleAnswersFrame(cmd.code)) continue;  // passed to a bootloader: no answer
        // A slow unit: nothing else happens on the line meanwhile, as with a busy firmware.
        if (const uint32_t delay = core.config().faults.replyDelayMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            now = Clock::now();
        }
        const bool wasStreaming = core.streaming();
        std::vector<Bytes> replies;
        core.handle(cmd, now, &replies);
        if (wasStreaming && !core.streaming() && !core.tailing()) {
            ptyOut.dropUnsentPackets();
            tcpOut.dropUnsentPackets();
        }
        queueReplies(replies, out);
        if (core.takeRestart()) {
            // The rest of this chunk reaches a board that is starting up.
            startBooting(now);
            return;
        }
        if (bootPending) {
            bootPending = false;
            parser.reset();
            startBootloader(bootPendingBoard, bootPendingBaud, now);
            if (i + 1 < n) bootActive->feed(data + i + 1, n - i - 1, now);
            return;
        }
    }
}

void VirtualLidar::Impl::startBootloader(Board board, int baud, Clock::time_point now)
{
    core.stopStreaming();
    ptyOut.dropUnsentPackets();
    tcpOut.dropUnsentPackets();
    ptyParser.reset();
    tcpParser.reset();
    bootActive = boards[board == Board::Module ? 0 : 1].get();
    dead[board == Board::Module ? 0 : 1] = false;
    bootActive->enter(baud, now);
    if (board == Board::Module) moduleParked = false;  // the line is the module's bootloader's now
    bootThroughBase = board == Board::Module && core.console().twoBoards();
    heldFrameStart = false;
}

void VirtualLidar::Impl::receive(int fd, bool socket, CommandParser& parser, OutputQueue& out,
                                 Clock::time_point now)
{
    uint8_t buf[kReadChunkBytes];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        // At the wrong rate the device's UART sees only framing errors; a unit that is
        // booting listens to nothing.
        if (!socket && lineMismatch()) {
            // The module's bootloader behind the base misses a host at the program's line,
            // but the base's own UART hears it: it still takes the line back on 0x3D/0x3C.
            if (bootActive && bootThroughBase && core.config().strictLine && !programLineMismatch())
                onBytes(buf, static_cast<size_t>(n), ptyParser, ptyOut, now, false);
            return;
        }
        if (now < bootingUntil) return;
        core.setTimeScale(lumirak::timing::scale());
        onBytes(buf, static_cast<size_t>(n), parser, out, now);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (socket) dropTcpClient();  // the client left (0) or broke: wait for the next one
    // The pty master cannot read EIO here: this end holds a slave open itself.
}

void VirtualLidar::Impl::stream(Clock::time_point now)
{
    std::vector<Bytes> texts;
    core.takeDueText(now, &texts);
    for (Bytes& t : texts) {
        t = injector.applyToText(std::move(t), core.config().faults);
        if (pty.isOpen()) ptyOut.pushReply(t, pacedText());
        if (tcp.clientFd() >= 0) tcpOut.pushReply(std::move(t));
    }
    std::vector<Bytes> packets;
    const bool wasStreaming = core.streaming();
    core.producePackets(now, &packets);
    if (wasStreaming && !core.streaming()) {
        ptyOut.dropUnsentPackets();
        tcpOut.dropUnsentPackets();
    }
    if (now < silenceUntil) return;
    const FaultConfig faults = core.config().faults;
    const bool garbled = pty.isOpen() && lineMismatch();
    for (Bytes& p : packets) {
        Bytes wire = injector.apply(std::move(p), faults);
        if (garbled) ptyOut.pushPacket(garble(wire));
        else if (pty.isOpen()) ptyOut.pushPacket(wire);
        if (tcp.clientFd() >= 0) tcpOut.pushPacket(std::move(wire));
    }
}

bool VirtualLidar::Impl::programLineMismatch() const
{
    const SimConfig& c = core.config();
    if (c.lineBaud != 0 && pty.hostBaud() != c.lineBaud) return true;
    // The program's UART runs 8N1: a parity bit arrives where it waits for the stop bit.
    const PtyPort::Framing framing = c.strictLine ? pty.hostFraming() : PtyPort::Framing();
    return c.strictLine && framing.known && (framing.parity || framing.twoStopBits);
}

bool VirtualLidar::Impl::lineMismatch() const
{
    const SimConfig& c = core.config();
    const PtyPort::Framing framing = c.strictLine ? pty.hostFraming() : PtyPort::Framing();
    if (bootActive) {
        // The bootloader's UART runs at its own rate, 8E1, whatever the program's rate is.
        if (c.strictLine)
            return pty.hostBaud() != static_cast<uint32_t>(bootActive->baud()) ||
                   (framing.known && (!framing.parity || framing.odd || framing.twoStopBits));
        return c.lineBaud != 0 && pty.hostBaud() != static_cast<uint32_t>(bootActive->baud());
    }
    return programLineMismatch();
}

void VirtualLidar::Impl::loop()
{
    std::vector<pollfd> fds;
    while (!stopping) {
        int ptyIndex = -1, listenIndex = -1, clientIndex = -1;
        uint64_t gen;
        int64_t timeoutUs;
        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(m);
            gen = generation;
            if (pty.isOpen()) ptyOut.setByteTime(pacedText() ? textByteTime() : std::chrono::nanoseconds(0));
            timeoutUs = pollTimeoutUs(Clock::now());
            if (pty.isOpen()) {
                ptyIndex = static_cast<int>(fds.size());
                const bool write = ptyOut.wantsWrite(Clock::now());
                fds.push_back({pty.masterFd(), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0});
            }
            if (tcp.clientFd() >= 0) {
                clientIndex = static_cast<int>(fds.size());
                fds.push_back({tcp.clientFd(), static_cast<short>(POLLIN | (tcpOut.empty() ? 0 : POLLOUT)), 0});
            } else if (tcp.isListening()) {
                listenIndex = static_cast<int>(fds.size());
                fds.push_back({tcp.listenerFd(), POLLIN, 0});
            }
        }
        const timespec timeout{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] ssize_t n = ::read(wakeFd, &drained, sizeof drained);
        }
        std::lock_guard<std::mutex> lock(m);
        const Clock::time_point now = Clock::now();
        if (gen == generation && ready > 0) {
            if (ptyIndex >= 0 && (fds[ptyIndex].revents & POLLIN))
                receive(pty.masterFd(), false, ptyParser, ptyOut, now);
            if (clientIndex >= 0 && (fds[clientIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                receive(tcp.clientFd(), true, tcpParser, tcpOut, now);
            if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN) && tcp.acceptClient()) {
                tcpParser.reset();
                tcpOut.clear();
            }
        }
        pumpBootloader(now);
        stream(now);
        if (pty.isOpen()) ptyOut.writeTo(pty.masterFd(), false);
        if (tcp.clientFd() >= 0 && !tcpOut.writeTo(tcp.clientFd(), true)) dropTcpClient();
    }
}

void VirtualLidar::Impl::pumpBootloader(Clock::time_point now)
{
    if (!bootActive) return;
    std::vector<uint8_t> due = bootActive->takeDue(now);
    if (!due.empty()) {
        if (pty.isOpen()) ptyOut.pushReply(due);
        if (tcp.clientFd() >= 0) tcpOut.pushReply(std::move(due));
    }
    // GO's last ACK still goes out on the line before the program takes it over.
    if (bootActive->wentToApplication() && bootActive->nextDue() == Clock::time_point::max()) {
        const Board board = bootActive == boards[0].get() ? Board::Module : Board::Base;
        if (board == Board::Module) moduleParked = false;
        bootActive = nullptr;
        bootThroughBase = false;
        if (!vectorTableValid(boards[board == Board::Module ? 0 : 1]->flash())) {
            dead[board == Board::Module ? 0 : 1] = true;
            ptyParser.reset();
            tcpParser.reset();
            return;
        }
        startBooting(now);
        boardStarted(board, now);
    }
}

void VirtualLidar::Impl::powerUp(Clock::time_point now)
{
    dead[0] = dead[1] = false;
    if (bootActive) return;  // a bootloader the unit was left in (its flash is still unfinished)
    const bool two = core.console().twoBoards();
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && !two) continue;
        if (vectorTableValid(boards[i]->flash())) continue;
        // An erased chip stays in its bootloader; on a two-board unit only the base is on
        // the line, a module without a program is silent behind it.
        const Board board = i == 0 ? Board::Module : Board::Base;
        if (flashHasNoProgram(boards[i]->flash()) && (board == Board::Base || !two)) {
            startBootloader(board, kPowerUpBootBaud, now);
            return;
        }
        dead[i] = true;
    }
    core.boardStarted(Board::Module);
    if (two) core.boardStarted(Board::Base);
}

void VirtualLidar::Impl::dropTcpClient()
{
    tcp.dropClient();
    tcpOut.clear();
    tcpParser.reset();
    ++generation;
    // A network lidar stops measuring when its client goes; the next one finds it idle.
    if (!pty.isOpen()) core.stopStreaming();
}

void VirtualLidar::Impl::closePorts()
{
    pty.close();
    tcp.close();
    ptyOut.clear();
    tcpOut.clear();
    ptyParser.reset();
    tcpParser.reset();
    ++generation;
}

// ---- public API ---------------------------------------------------------------------------

VirtualLidar::VirtualLidar(const SimConfig& config) : d(std::make_unique<Impl>(config))
{
    // The console's jump codes (0x3F, 0xAA, 0x13) hand the line to that board's bootloader.
    Impl* impl = d.get();
    d->core.console().setBootloaderHook([impl](Board board, uint32_t baud) {
        impl->bootPending = true;
        impl->bootPendingBoard = board;
        impl->bootPendingBaud = static_cast<int>(baud);
    });
}

VirtualLidar::~VirtualLidar()
{
    stop();
    if (d->wakeFd >= 0) ::close(d->wakeFd);
}

bool VirtualLidar::startPty(const std::string& linkPath, std::string* error)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->pty.open(linkPath, error)) return false;
    d->ptyLink = linkPath;
    d->plugged = true;
    ++d->generation;
    d->ensureThread();
    d->wake();
    return true;
}

bool VirtualLidar::startTcp(uint16_t port, std::string* error)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->tcp.listen(port, error)) return false;
    d->tcpListenPort = d->tcp.port();
    d->tcpWanted = true;
    d->plugged = true;
    ++d->generation;
    d->ensureThread();
    d->wake();
    return true;
}

uint16_t VirtualLidar::tcpPort() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->tcpWanted ? d->tcpListenPort : 0;
}

std::string VirtualLidar::ptyPath() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->ptyLink;
}

std::string VirtualLidar::ptyDevice() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->pty.device();
}

void VirtualLidar::stop()
{
    d->stopping = true;
    d->wake();
    if (d->thread.joinable()) d->thread.join();
    std::lock_guard<std::mutex> lock(d->m);
    d->closePorts();
    d->core.stopStreaming();
    d->ptyLink.clear();
    d->tcpWanted = false;
}

void VirtualLidar::unplug()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->closePorts();
    d->core.stopStreaming();  // no power, no motor
    d->plugged = false;
    d->wake();
}

bool VirtualLidar::replug(std::string* error)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (d->plugged) return true;
    if (!d->ptyLink.empty() && !d->pty.open(d->ptyLink, error)) return false;
    if (d->tcpWanted && !d->tcp.listen(d->tcpListenPort, error)) {
        d->pty.close();
        return false;
    }
    d->plugged = true;
    const Clock::time_point now = Clock::now();
    // Power comes back: the boards start their programs (a board in its bootloader stays).
    d->powerUp(now);
    if (d->core.config().streamOnStart && !d->bootActive) d->core.startStreaming(now);
    if (!d->bootActive && d->core.config().startupMs > 0) {
        d->startBooting(now);
        // Only the first board on the line is heard: the base's pass-through starts off.
        d->core.queueStartupText(d->core.console().twoBoards() ? Board::Base : Board::Module,
                                 d->core.startupDue(now, lumirak::timing::scale()));
    }
    ++d->generation;
    d->ensureThread();
    d->wake();
    return true;
}

bool VirtualLidar::isPlugged() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->plugged;
}

uint16_t VirtualLidar::boardFirmware(Board board) const
{
    std::lock_guard<std::mutex> lock(d->m);
    const auto stamped = imageFirmwareVersion(d->boards[board == Board::Module ? 0 : 1]->flash().bytes());
    return stamped ? *stamped : d->core.config().firmware;
}

SimConfig VirtualLidar::config() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.config();
}

void VirtualLidar::setConfig(const SimConfig& config)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (config.faults.seed != d->core.config().faults.seed) d->injector.reseed(config.faults.seed);
    d->core.setConfig(config);
    d->wake();
}

void VirtualLidar::setFaults(const FaultConfig& faults)
{
    std::lock_guard<std::mutex> lock(d->m);
    SimConfig c = d->core.config();
    if (faults.seed != c.faults.seed) d->injector.reseed(faults.seed);
    c.faults = faults;
    d->core.setConfig(c);
}

void VirtualLidar::setHealth(uint8_t status, uint16_t errorCode)
{
    std::lock_guard<std::mutex> lock(d->m);
    SimConfig c = d->core.config();
    c.healthStatus = status;
    c.healthErrorCode = errorCode;
    d->core.setConfig(c);
}

void VirtualLidar::setIntensity(bool on)
{
    std::lock_guard<std::mutex> lock(d->m);
    SimConfig c = d->core.config();
    c.intensity = on;
    d->core.setConfig(c);
}

void VirtualLidar::setFrequencyCentiHz(uint32_t value)
{
    std::lock_guard<std::mutex> lock(d->m);
    SimConfig c = d->core.config();
    c.frequencyCentiHz = value;
    d->core.setConfig(c);
}

void VirtualLidar::silenceFor(int milliseconds)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->silenceUntil = Clock::now() + std::chrono::milliseconds(milliseconds);
}

bool VirtualLidar::loadReplay(const std::string& path, bool loop, std::string* error)
{
    lumirak::RawRecordingHeader header;
    std::vector<lumirak::RawChunk> recorded;
    if (!lumirak::readRawRecording(path, &header, &recorded, error)) return false;
    if (recorded.empty()) {
        if (error) *error = path + ": the recording holds no data";
        return false;
    }
    std::vector<DeviceCore::ReplayChunk> chunks;
    chunks.reserve(recorded.size());
    const uint64_t first = recorded.front().timeUs;
    for (auto& c : recorded) chunks.push_back({c.timeUs - first, std::move(c.bytes)});
    std::lock_guard<std::mutex> lock(d->m);
    SimConfig cfg = d->core.config();
    if (header.modelCode != 0) cfg.modelCode = header.modelCode;
    cfg.intensity = header.intensity;
    d->core.setConfig(cfg);
    d->core.setReplay(std::move(chunks), loop);
    d->wake();
    return true;
}

void VirtualLidar::enterBootloader(Board board, int baud)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->startBootloader(board, baud, Clock::now());
    d->wake();
}

bool VirtualLidar::booting() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return Clock::now() < d->bootingUntil;
}

int VirtualLidar::bootCount() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->boots;
}

int64_t VirtualLidar::bootTimeUs() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->bootUs;
}

bool VirtualLidar::inBootloader() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->bootActive != nullptr;
}

void VirtualLidar::setBootConfig(const BootConfig& config)
{
    std::lock_guard<std::mutex> lock(d->m);
    for (auto& b : d->boards) b->setConfig(config);
}

std::vector<uint8_t> VirtualLidar::flashImage(Board board) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->boards[board == Board::Module ? 0 : 1]->flash().bytes();
}

BootStats VirtualLidar::bootStats(Board board) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->boards[board == Board::Module ? 0 : 1]->stats();
}

void VirtualLidar::resetBootStats()
{
    std::lock_guard<std::mutex> lock(d->m);
    for (auto& b : d->boards) b->resetStats();
    d->boots = 0;
    d->bootUs = 0;
}

bool VirtualLidar::isStreaming() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.streaming();
}

int VirtualLidar::commandCount(uint8_t code) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.commandCount(code);
}

int VirtualLidar::totalCommandCount() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.totalCommandCount();
}

void VirtualLidar::resetCounters()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->core.resetCounters();
    d->core.console().clearLog();
    d->log.clear();
}

std::vector<LoggedCommand> VirtualLidar::commandLog() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.console().log();
}

bool VirtualLidar::passThroughOn() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.console().passThrough();
}

bool VirtualLidar::inConsole(Board board) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.console().inConsole(board);
}

long VirtualLidar::moduleParam(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.console().moduleValue(key);
}

long VirtualLidar::moduleStoredParam(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.console().moduleStoredValue(key);
}

uint32_t VirtualLidar::lineBaud() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.config().lineBaud;
}

void VirtualLidar::setBootloaderHook(ConsoleDevice::BootloaderHook hook)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->core.console().setBootloaderHook(std::move(hook));
}

std::vector<uint8_t> VirtualLidar::receivedBytes() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->log;
}

uint64_t VirtualLidar::packetsSent() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.packetsSent();
}

uint64_t VirtualLidar::revolutionsSent() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.revolutionsSent();
}

double VirtualLidar::sceneDistanceMm(double angleDeg) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.sceneDistanceMm(angleDeg);
}

bool VirtualLidar::sceneIsSmoothAt(double angleDeg, double toleranceDeg) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->core.sceneIsSmoothAt(angleDeg, toleranceDeg);
}

}  // namespace lidarsim
