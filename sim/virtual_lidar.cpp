// VirtualLidar: the device core behind its transports, driven by one I/O thread.
//
// The thread polls the pty master, the TCP listener or client and a wake-up descriptor, with
// a timeout that ends when the next packet is due, so it never spins: with nothing to do it
// sleeps up to kIdlePollMs. Everything it touches is guarded by one lock, which it releases
// while polling; API calls that open or close descriptors bump a generation counter and wake
// the thread, which then throws away that poll's results.
#include "virtual_lidar.h"
#include "firmware_image.h"
#include "power_up_boot.h"

#include "raw_recording.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The base's configuration block: the last 64 bytes of its flash page at 0x08007C00, 32-bit
// little-endian words (AutoSPD, LowPWR, DefaultSPD, WorkTHR, WorkAD, IspTHR, IspAD,
// MotorPUL, MotorAD, MotorDIR, SampFreq, ScanMode), then the serial number as 16 digit bytes.
constexpr uint32_t kBaseConfigBlock = 0x08007C00 + 960;
const uint32_t kBaseConfigDefaults[12] = {1, 0, 600, 350, 2100, 300, 1900, 40, 1500, 0, 0, 0};

// A fresh base (its block still erased) leaves the factory with the defaults and its serial.
void seedBaseConfiguration(FlashModel& flash, const std::array<uint8_t, 16>& serial)
{
    uint8_t block[64];
    if (!flash.read(kBaseConfigBlock, block, sizeof block)) return;
    for (uint8_t b : block)
        if (b != 0xFF) return;
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 4; ++k) block[4 * i + k] = static_cast<uint8_t>(kBaseConfigDefaults[i] >> (8 * k));
    for (int i = 0; i < 16; ++i) block[48 + i] = serial[i];
    flash.program(kBaseConfigBlock, block, sizeof block);
}

// What a module leaves the factory with in its last flash pages, which an upgrade carries
// into the new image: the key block at 0x0800F000 (three float32 correction coefficients,
// two words, the 16 serial digits) and, on a two-board unit, the 76-byte record at 0x0800F800
// whose ValValidFlag (0x55AA at 0x48) marks it filled in.
constexpr uint32_t kModuleKeyBlock = 0x0800F000;
constexpr uint32_t kModuleRecord = 0x0800F800;
constexpr uint32_t kModuleRecordBytes = 76;

void putLe32(uint8_t* at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

void seedModuleData(FlashModel& flash, const std::array<uint8_t, 16>& serial, bool withRecord)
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
    std::memcpy(key + 20, serial.data(), serial.size());
    flash.program(kModuleKeyBlock, key, sizeof key);
    if (!withRecord) return;
    uint8_t record[kModuleRecordBytes];
    std::memset(record, 0, sizeof record);
    record[0x48] = 0xAA;
    record[0x49] = 0x55;
    flash.program(kModuleRecord, record, sizeof record);
}
}  // namespace

struct VirtualLidar::Impl {
    explicit Impl(const SimConfig& config) : core(config)
    {
        injector.reseed(config.faults.seed);
        boards[0] = std::make_unique<BootloaderDevice>(kModuleProductId, config.boot);
        boards[1] = std::make_unique<BootloaderDevice>(kBaseProductId, config.boot);
        bool moduleKnown = false, baseKnown = false;
        if (!config.stateDir.empty()) {
            ::mkdir(config.stateDir.c_str(), 0755);
            std::string error;
            struct stat st;
            moduleKnown = ::stat((config.stateDir + "/module.bin").c_str(), &st) == 0;
            baseKnown = ::stat((config.stateDir + "/base.bin").c_str(), &st) == 0;
            boards[0]->flash().attachFile(config.stateDir + "/module.bin", &error);
            boards[1]->flash().attachFile(config.stateDir + "/base.bin", &error);
            // A board without a program (a cut upgrade) powers up in its bootloader.
            if (auto b = bootloaderAtPowerUp(boards[0]->flash(), moduleKnown, boards[1]->flash(), baseKnown,
                                             core.console().twoBoards()))
                startBootloader(*b, kPowerUpBootBaud, Clock::now());
        }
        // Only a board met for the first time gets the simulated firmware and the factory
        // configuration block: flash kept in a state file is the device's as it was left (an
        // erase cut short stays erased, so the host must bring back what it carried).
        if (!moduleKnown) {
            seedSimulatedProgram(boards[0]->flash());
            seedModuleData(boards[0]->flash(), config.serial, core.console().twoBoards());
        }
        if (!baseKnown) {
            seedSimulatedProgram(boards[1]->flash());
            seedBaseConfiguration(boards[1]->flash(), config.serial);
        }
        // The module answers the device-info request: it reports the version of the program
        // in its flash when that is a stamped build (runs under the instance's lock).
        core.setFirmwareProbe([this] { return imageFirmwareVersion(boards[0]->flash().bytes()); });
    }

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
    Board bootPendingBoard = Board::Module;
    int bootPendingBaud = 115200;
    void startBootloader(Board board, int baud, Clock::time_point now);
    // The unit's program boots (after GO or a reset): nothing is heard or said until then.
    Clock::time_point bootingUntil{};
    int boots = 0;
    int64_t bootUs = 0;
    void startBooting(Clock::time_point now)
    {
        const double ms = core.config().bootMs * lumirak::timing::scale();
        bootingUntil = now + std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0));
        ++boots;
        bootUs += static_cast<int64_t>(ms * 1000.0);
        ptyParser.reset();
        tcpParser.reset();
    }
    void pumpBootloader(Clock::time_point now);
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
    void onBytes(const uint8_t* data, size_t n, CommandParser& parser, OutputQueue& out, Clock::time_point now);
    void stream(Clock::time_point now);
    // True while the host's line rate differs from the device's UART rate.
    bool lineMismatch() const;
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
    if (due == Clock::time_point::max()) return int64_t(kIdlePollMs) * 1000;
    if (due <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
    // Measurement packets keep the whole-millisecond steps (fewer wake-ups while streaming).
    const int64_t wait = bootActive ? us + 1 : (us + 999) / 1000 * 1000;
    return std::min<int64_t>(int64_t(kIdlePollMs) * 1000, wait);
}

void VirtualLidar::Impl::onBytes(const uint8_t* data, size_t n, CommandParser& parser, OutputQueue& out,
                                 Clock::time_point now)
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
                    core.console().endPassThrough();
                    parser.reset();
                    Command taken;
                    parser.feed(0xA5, &taken);
                    if (parser.feed(byte, &taken)) {
                        std::vector<Bytes> replies;
                        core.handle(taken, now, &replies);
                        for (Bytes& r : replies) out.pushReply(std::move(r));
                    }
                    continue;
                }
                const uint8_t start = 0xA5;
                bootActive->feed(&start, 1, now);
                bootActive->feed(&byte, 1, now);
            } else if (byte == 0xA5 && bootActive->betweenCommands()) {
                heldFrameStart = true;
            } else {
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
        // A slow unit: nothing else happens on the line meanwhile, as with a busy firmware.
        if (const uint32_t delay = core.config().faults.replyDelayMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            now = Clock::now();
        }
        const bool wasStreaming = core.streaming();
        std::vector<Bytes> replies;
        core.handle(cmd, now, &replies);
        if (wasStreaming && !core.streaming()) {
            ptyOut.dropUnsentPackets();
            tcpOut.dropUnsentPackets();
        }
        for (Bytes& r : replies) out.pushReply(std::move(r));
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
    bootActive->enter(baud, now);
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
        if (!socket && lineMismatch()) return;
        if (now < bootingUntil) return;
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
        if (pty.isOpen()) ptyOut.pushReply(t);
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

bool VirtualLidar::Impl::lineMismatch() const
{
    const uint32_t device = core.config().lineBaud;
    return device != 0 && pty.hostBaud() != device;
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
            timeoutUs = pollTimeoutUs(Clock::now());
            if (pty.isOpen()) {
                ptyIndex = static_cast<int>(fds.size());
                fds.push_back({pty.masterFd(), static_cast<short>(POLLIN | (ptyOut.empty() ? 0 : POLLOUT)), 0});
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
        bootActive = nullptr;
        bootThroughBase = false;
        startBooting(now);
    }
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
    if (d->core.config().streamOnStart) d->core.startStreaming(Clock::now());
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
