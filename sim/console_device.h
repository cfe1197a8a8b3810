#pragma once
// The firmware consoles of the virtual lidar: the measuring module ("[Master]:", or
// "[TVX&VOSK]:" on the customer variant) and, on two-board units, the base board in front
// of it ("[Platform]:"), which passes the line through to the module after command 0x11.
//
// Routing: 0x11 (pass-through toggle), 0x13, 0x14, 0x3F, 0x3C, 0x3D and 0x02-0x04 always
// reach the base of a two-board unit; every other command reaches the module while the
// pass-through is on, else the base. A single-board unit is the module alone.
//
// Console entry: a run of 0xF0 frames arriving together (less than kAttemptGapMs apart) is
// one attempt; the board answers the first frame of each attempt. Parameters live in a
// working set (changed by the switch and step codes) and a stored set: the board's flash
// (flash_params.h). 0xD5 writes the working set into the flash, a restart reads the flash
// again, so whatever wrote the flash (0xD5, a bootloader job) is what a restarted board
// reports. An old state folder's params.json is moved into the flash once.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bootloader_config.h"

namespace lidarsim {

class FlashModel;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char* boardName(Board board);  // "base", "module"

enum class BoardLayout { ByModel, One, Two };

struct ConsoleFaults {
    int entryAtAttempt = 1;         // entry attempts before this one get no answer at all
    bool entryWithoutOn = false;    // the entry reply lacks "ON" (the console is entered anyway)
    bool toggleStuck = false;       // 0x11 always answers 0 and never passes through
    int toggleSilent = 0;           // the first N 0x11 get no answer
    bool mute = false;              // no console command is ever answered (0x11 included)
    size_t dumpCutAt = 0;           // 0xDA replies stop after this many bytes (0 = whole)
    std::vector<uint8_t> cmdError;  // these codes answer "GlintPad_Cmd Error"
    std::vector<uint8_t> unanswered;  // these codes are neither answered nor acted on
};

// How a real firmware's texts differ from the tidy defaults (each off by default).
struct ConsoleTexts {
    bool answerEachFrame = false;  // every 0xF0 / 0xA5 of a run is answered, not only the first
    size_t dumpKeyAfter = 0;       // a dump's last keys lie beyond this byte (0: all keys early)
    int enterDelayMs = 0;          // "Threshold Adjust Enter" comes this long after 0x4A/0x4B
    std::string quitMarker = "Quit";  // what ends a threshold stage: "Quit" or "UUUU"
    int loadRamp = 0;              // load-ratio reports until the ratio is 0.1 or less (0: 4)
    std::vector<int> readingsMv;   // 0x39 readings in turn (empty: the supply model below)
    bool baudSwitchNow = false;    // 0xEE changes the module's UART rate at once
    bool extraLine = false;        // a key=value reply carries a second key=value line
    std::string correctionAlias;   // the zero-correction steps name their key so ("AngleAdj")
};

struct ConsoleConfig {
    BoardLayout boards = BoardLayout::ByModel;  // by model: a base when the name holds K, W or H7
    bool customerTag = false;                   // the module signs "[TVX&VOSK]:"
    std::string stateDir;                       // parameters survive restarts of the process here
    std::string commandLogPath;                 // one line per received command, appended
    // Zero-correction indices (quarter degrees) the module starts with when no state
    // directory holds others: clockwise (AngleCorrectForRunPositive), counter-clockwise.
    long correctionIndexCw = 0;
    long correctionIndexCcw = 0;
    // 0xC2 flips Flag_GN_Deal and 0xC3 Flag_SN_Deal (firmware that maps them the other way).
    bool switchCodesSwapped = false;
    // The rate of the module's bootloader behind the base, as the base reports it in its
    // answer to 0x13 ("Bootloader BaudRate=N"); the module's bootloader then talks at it.
    uint32_t baseUpgradeRate = 115200;
    // Console codes other than the entry itself (0xF0), the pass-through toggle 0x11, the
    // restart 0x40 and the end of a bootloader job 0xA5 get no reply and do nothing until the
    // console of the board they reach was entered (--strict-console); the jump codes 0xAA,
    // 0x3F and 0x13 then leave a board in its program. Off: only 0xD5 and 0xDA ask for entry.
    bool strictConsole = false;
    ConsoleFaults faults;
    ConsoleTexts texts;
};

struct LoggedCommand {
    uint8_t code;
    Board board;  // the board it reached
};

class ConsoleDevice {
public:
    static constexpr int kAttemptGapMs = 60;
    // Called after a board was told to jump into its bootloader (0x3F: the base, 0xAA or
    // 0x13: the module), with the bootloader's baud rate. Runs on the device's I/O thread
    // with the device lock held.
    using BootloaderHook = std::function<void(Board board, uint32_t baud)>;

    ConsoleDevice() = default;
    ~ConsoleDevice();
    ConsoleDevice(const ConsoleDevice&) = delete;
    ConsoleDevice& operator=(const ConsoleDevice&) = delete;

    // Takes a new configuration; parameters are (re)loaded when the state directory changes.
    void configure(const ConsoleConfig& config, const std::string& modelName);
    // The boards' flash, where the stored parameters live (either may be null: defaults,
    // kept in memory). A STATE_DIR/params.json left by an older version is written into the
    // flash and renamed params.json.migrated; then the stored sets are read from the flash.
    void attachFlash(FlashModel* module, FlashModel* base);
    // Writes the board's stored set into its flash (a fresh board leaves the factory so).
    void storeToFlash(Board board);
    // The board's program starts again (GO, reset, power-up): it reads its parameters from
    // the flash; its console is left and unsaved changes are lost, as after 0x40.
    void boardStarted(Board board) { restart(board); }
    // The board a code reaches now, and whether it is a console command at all.
    Board routeOf(uint8_t code) const { return route(code); }
    static bool isConsoleCode(uint8_t code);
    // The board the last restart (0x40, GO) was of.
    Board lastRestarted() const { return lastRestarted_; }
    // Stored parameters of the base, by key; -1 when unknown.
    long baseStoredValue(const std::string& key) const;
    bool twoBoards() const { return twoBoards_; }
    bool passThrough() const { return passThrough_; }
    // The base takes the line back from the module's bootloader (its frames 0x3D/0x3C).
    void endPassThrough() { passThrough_ = false; }
    bool inConsole(Board board) const { return state(board).inConsole; }
    // With a start-up time the reply to 0x40 carries no start-up text: takeRestartedBoard()
    // then names the board that restarted, whose text DeviceCore sends once it has started.
    void setDeferStartupText(bool on) { deferStartupText_ = on; }
    bool takeRestartedBoard(Board* board)
    {
        if (restartedBoard_ < 0) return false;
        *board = static_cast<Board>(restartedBoard_);
        restartedBoard_ = -1;
        return true;
    }

    // Logs the command (the board it reaches); true when it is a console command, whose
    // replies (text, or a status header and byte) are then appended to `out`. `restarted`
    // is set when the board that took it restarted (0x40).
    bool handle(uint8_t code, Clock::time_point now, std::vector<Bytes>* out, bool* restarted);

    // Logs a command that is not acted on (a silenced device).
    void record(uint8_t code) { writeLog(code, route(code)); }
    const std::vector<LoggedCommand>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    void setBootloaderHook(BootloaderHook hook) { hook_ = std::move(hook); }

    // The texts the boards send (public for tests).
    std::string dumpText(Board board) const;
    std::string startupText(Board board) const;
    std::string tag(Board board) const;
    // The module's UART rate after a 0xEE that takes effect at once, else 0; cleared on reading.
    uint32_t takeSwitchedBaud()
    {
        const uint32_t b = switchedBaud_;
        switchedBaud_ = 0;
        return b;
    }

    // Working parameters of the module, by key ("Period2" is the dump's second "Period").
    long moduleValue(const std::string& key) const;
    // Stored (in force after a restart) parameters of the module; -1 when unknown.
    long moduleStoredValue(const std::string& key) const;
    // The module's UART rate as stored (SET_BaudRate), 0 when unknown.
    uint32_t storedBaud() const;

private:
    friend struct ConsoleCommands;  // the handlers of the console commands (console_device.cpp)

    struct Param {
        std::string key;
        long value;
    };
    struct BoardState {
        bool inConsole = false;
        int attempts = 0;           // entry attempts since the last restart
        uint8_t lastCode = 0;
        Clock::time_point lastTime{};
        std::vector<Param> working, stored;
        BoardState() = default;
    };
    BoardState& state(Board b) { return b == Board::Base ? base_ : module_; }
    const BoardState& state(Board b) const { return b == Board::Base ? base_ : module_; }
    Board route(uint8_t code) const;
    void text(std::vector<Bytes>* out, const std::string& s) const;
    void statusByte(std::vector<Bytes>* out, uint8_t value) const;
    std::string line(Board b, const std::string& s) const { return tag(b) + s + "\r\n"; }
    long* param(Board b, const std::string& key);
    std::string keyValue(Board b, const std::string& key);
    void restart(Board b);
    void loadState();
    void loadFromFlash(Board b);
    void migrateParamsFile();
    void writeLog(uint8_t code, Board board);

    ConsoleConfig config_;
    std::string modelName_;
    bool configured_ = false;
    bool twoBoards_ = false;
    bool passThrough_ = false;
    int togglesUnanswered_ = 0;
    // The voltage test's load: -1 off; otherwise the load-ratio reports (0x18) since it was
    // switched on (0x03). It has ramped up once the whole ramp has been reported.
    int loadReports_ = -1;
    size_t readingsTaken_ = 0;  // --readings: the next reading is this one of the list
    uint32_t switchedBaud_ = 0;
    BoardState base_, module_;
    std::vector<LoggedCommand> log_;
    std::FILE* logFile_ = nullptr;
    std::string logFilePath_;
    BootloaderHook hook_;
    Board lastRestarted_ = Board::Module;
    FlashModel* moduleFlash_ = nullptr;
    FlashModel* baseFlash_ = nullptr;
    bool deferStartupText_ = false;
    int restartedBoard_ = -1;  // a Board, -1: none
};

}  // namespace lidarsim
