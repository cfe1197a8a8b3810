#pragma once
// The STM32 system-memory bootloader of one virtual board (USART protocol, AN3155) over a
// FlashModel. Fed with received bytes and the time each arrived; answers with bytes stamped
// with the time they finish on the line. Not thread-safe; the VirtualLidar serialises it.
//
// With the line model every byte costs 11 bit times (8 data bits, even parity, one stop
// bit) at the set baud rate in both directions, and erase and programming take the typical
// times of the STM32F0 datasheet, so a job lasts as long as on a real board.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bootloader_config.h"
#include "flash_model.h"

namespace lidarsim {

// STM32F0 datasheet (STM32F030x4/6/8/C, "Flash memory characteristics"), typical values.
constexpr double kFlashHalfWordProgramUs = 53.5;  // tprog, 16-bit programming time
constexpr double kFlashPageEraseMs = 20.0;        // tERASE, page (1 KB) erase time
constexpr double kFlashMassEraseMs = 20.0;        // tME, mass erase time
constexpr int kBitsPerByte8E1 = 11;

struct BootStats {
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    double flashBusyMs = 0;  // modelled erase and programming time
    int writeFrames = 0;
    int eraseCommands = 0;
    int massErases = 0;
    int pagesErased = 0;
    int readoutUnprotects = 0;
    int writeUnprotects = 0;
};

class BootloaderDevice {
public:
    using Clock = std::chrono::steady_clock;

    BootloaderDevice(uint16_t productId, const BootConfig& config);
    FlashModel& flash() { return *flash_; }
    const FlashModel& flash() const { return *flash_; }
    uint16_t productId() const { return productId_; }

    void setConfig(const BootConfig& config);
    const BootConfig& config() const { return config_; }
    // Starts the bootloader at the given baud rate: it waits for the init byte.
    void enter(int baud, Clock::time_point now);
    int baud() const { return baud_; }
    // True once GO moved the board back to its application.
    bool wentToApplication() const { return leftForApplication_; }

    void feed(const uint8_t* data, size_t length, Clock::time_point now);
    // Bytes whose transfer has ended by `now`.
    std::vector<uint8_t> takeDue(Clock::time_point now);
    // When the next byte is due; time_point::max() when nothing is waiting.
    Clock::time_point nextDue() const;

    const BootStats& stats() const { return stats_; }
    void resetStats() { stats_ = BootStats(); }
    // Between commands: no command or frame half received (a new command may start).
    bool betweenCommands() const { return (state_ == State::Command || state_ == State::WaitInit) && buf_.empty(); }
    bool writeProtected() const { return wrp_; }
    bool readProtected() const { return rdp_; }

private:
    enum class State {
        WaitInit, Command, ReadAddress, ReadLength, GoAddress, WriteAddress, WriteData,
        Erase, WriteProtectList, Silent,
    };
    void process(uint8_t byte, Clock::time_point at);
    void handleCommand(uint8_t code, Clock::time_point at);
    void finishErase(Clock::time_point at);
    void finishWrite(Clock::time_point at);
    void reset();  // the chip restarts into its bootloader and waits for 0x7F
    void send(std::initializer_list<uint8_t> bytes, Clock::time_point ready);
    void send(const std::vector<uint8_t>& bytes, Clock::time_point ready);
    bool validAddressFrame(uint32_t* address) const;
    std::chrono::nanoseconds byteTime() const;
    static std::chrono::nanoseconds fromMs(double ms);

    uint16_t productId_;
    BootConfig config_;
    std::unique_ptr<FlashModel> flash_;
    int baud_ = 115200;
    State state_ = State::WaitInit;
    std::vector<uint8_t> buf_;
    uint8_t command_ = 0;
    uint32_t address_ = 0;
    bool wrp_ = false;
    bool rdp_ = false;
    bool leftForApplication_ = false;
    bool busyStream_ = false;
    int writeFrameCount_ = 0;
    int readCommandCount_ = 0;
    uint64_t receivedTotal_ = 0;
    uint32_t garbageSeed_ = 0x1234567;
    Clock::time_point rxFree_{};
    Clock::time_point txFree_{};
    Clock::time_point busyUntil_{};
    std::deque<std::pair<Clock::time_point, uint8_t>> out_;
    BootStats stats_;
};

}  // namespace lidarsim
