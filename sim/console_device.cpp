#include "console_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "flash_model.h"
#include "flash_params.h"
#include "frames.h"
#include "lidar_models.h"

namespace lidarsim {

namespace {

constexpr size_t kMaxLoggedCommands = 200000;
constexpr uint32_t kBootloaderBaud = 115200;
constexpr size_t kMinDumpBytes = 850;
constexpr uint8_t kTypeValue = 0x04;
const char* const kBaudRates[] = {"115200", "128000", "153600", "230400"};
const char* const kRates[] = {"4K", "5K", "8K", "9K"};

// The module's parameters in dump order; "Period2" goes out as the second "Period".
const std::vector<std::pair<const char*, long>> kModuleDefaults = {
    {"AngleCorrectForRunPositive", 0},
    {"AngleCorrectForRunInversion", 0},
    {"Offset_PositionToDisatance", 25},
    {"CentroidCorrect", 12},
    {"Output2K4K5K", 2},
    {"AgeingTestingFlag", 0},
    {"Flag_SN_Deal", 1},
    {"PwrOnUpThresholdAdj", 0},
    {"SanDataProcol", 1},
    {"SET_BaudRate", 3},
    {"Flag_GN_Deal", 0},
    {"FlagAngleCorrectForDistance", 1},
    {"UpThFor153600_Val", 180},
    {"UpThFor230400_Val", 200},
    {"UpThFor115200_Val", 160},
    {"ValThred", 42},
    {"DownThresholdFor115200_Val", 95},
    {"AgeingTestNumOfTimeStep", 100},
    {"AgeingTestNumForReturnTimeStep", 30},
    {"Period", 3},
    {"ALL_Val", 1024},
    {"Exp_Add_Val", 8},
    {"Period2", 3},
    {"Pluse", 64},
    {"Sam_Val", 512},
    {"Exp_Val", 100},
    {"Val_MotorActionCtl_Use", 1},
};

const std::vector<std::pair<const char*, long>> kBaseDefaults = {
    {"AutoSPD", 1},  {"LowPWR", 0},   {"DefaultSPD", 600}, {"WorkTHR", 350}, {"WorkAD", 2100},
    {"IspTHR", 300}, {"IspAD", 1900}, {"MotorPUL", 40},    {"MotorAD", 1500}, {"MotorDIR", 0},
    {"SampFreq", 0}, {"ScanMode", 0},
};


std::string hex(uint8_t code)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", code);
    return buf;
}

bool baseOwned(uint8_t code)
{
    switch (code) {
    case 0x11: case 0x13: case 0x14: case 0x3F: case 0x3C: case 0x3D: case 0x02: case 0x03: case 0x04:
        return true;
    default:
        return false;
    }
}

}  // namespace

const char* boardName(Board board) { return board == Board::Base ? "base" : "module"; }

ConsoleDevice::~ConsoleDevice()
{
    if (logFile_) std::fclose(logFile_);
}

void ConsoleDevice::configure(const ConsoleConfig& config, const std::string& modelName)
{
    const bool stateMoved = !configured_ || config.stateDir != config_.stateDir;
    const bool layoutChanged = !configured_ || config.boards != config_.boards || modelName != modelName_;
    config_ = config;
    modelName_ = modelName;
    if (layoutChanged) {
        twoBoards_ = config.boards == BoardLayout::Two ||
                     (config.boards == BoardLayout::ByModel && lumirak::models::hasBase(modelName));
        passThrough_ = false;
    }
    if (stateMoved) {
        for (BoardState* s : {&base_, &module_}) {
            s->working.clear();
            for (const auto& p : (s == &base_ ? kBaseDefaults : kModuleDefaults)) s->working.push_back({p.first, p.second});
            s->stored = s->working;
        }
        for (Param& p : module_.working) {
            if (p.key == "AngleCorrectForRunPositive") p.value = config.correctionIndexCw;
            if (p.key == "AngleCorrectForRunInversion") p.value = config.correctionIndexCcw;
        }
        module_.stored = module_.working;
        loadState();
    }
    if (config.commandLogPath != logFilePath_) {
        if (logFile_) std::fclose(logFile_);
        logFile_ = config.commandLogPath.empty() ? nullptr : std::fopen(config.commandLogPath.c_str(), "a");
        logFilePath_ = config.commandLogPath;
    }
    configured_ = true;
}

Board ConsoleDevice::route(uint8_t code) const
{
    if (!twoBoards_) return Board::Module;
    if (baseOwned(code)) return Board::Base;
    return passThrough_ ? Board::Module : Board::Base;
}

std::string ConsoleDevice::tag(Board b) const
{
    if (b == Board::Base) return "[Platform]:";
    return config_.customerTag ? "[TVX&VOSK]:" : "[Master]:";
}

void ConsoleDevice::text(std::vector<Bytes>* out, const std::string& s) const { out->emplace_back(s.begin(), s.end()); }

void ConsoleDevice::statusByte(std::vector<Bytes>* out, uint8_t value) const
{
    out->push_back(framedReply(kTypeValue, {value}));
}

long* ConsoleDevice::param(Board b, const std::string& key)
{
    for (Param& p : state(b).working)
        if (p.key == key) return &p.value;
    return nullptr;
}

long ConsoleDevice::moduleValue(const std::string& key) const
{
    for (const Param& p : module_.working)
        if (p.key == key) return p.value;
    return -1;
}

long ConsoleDevice::moduleStoredValue(const std::string& key) const
{
    for (const Param& p : module_.stored)
        if (p.key == key) return p.value;
    return -1;
}

uint32_t ConsoleDevice::storedBaud() const
{
    const long i = moduleStoredValue("SET_BaudRate");
    return i >= 0 && i < 4 ? static_cast<uint32_t>(std::stoul(kBaudRates[i])) : 0;
}

std::string ConsoleDevice::keyValue(Board b, const std::string& key)
{
    long* v = param(b, key);
    std::string out = key + "=" + std::to_string(v ? *v : 0);
    if (key == "SET_BaudRate" && v && *v >= 0 && *v < 4) out += std::string("(") + kBaudRates[*v] + ")";
    if (key == "Output2K4K5K" && v && *v >= 0 && *v < 4) out += std::string("(") + kRates[*v] + ")";
    return out;
}

std::string ConsoleDevice::dumpText(Board b) const
{
    auto* self = const_cast<ConsoleDevice*>(this);
    std::string s = line(b, b == Board::Base ? "******** Platform Configure ********" : "******** Scan Configure ********");
    for (const Param& p : state(b).working) {
        const std::string key = p.key == "Period2" ? "Period" : p.key;
        std::string kv = self->keyValue(b, p.key);
        kv.replace(0, p.key.size(), key);
        s += line(b, kv);
    }
    if (b == Board::Base) {
        s += line(b, "Firmware_Version=2.4.0");
        s += line(b, "Hardware_Version=1");
    }
    const std::string end = line(b, "******** Configure End ********");
    const size_t keysAfter = config_.texts.dumpKeyAfter;
    if (keysAfter > 0) {
        // Reserved items first, so that the last parameter lines start beyond keysAfter (a
        // host that stops reading at that byte misses them).
        const size_t header = s.find("\r\n") + 2;  // the banner line
        std::string head = s.substr(0, header), keys = s.substr(header);
        const size_t lastLine = keys.size() - keys.rfind(tag(b), keys.size() - 3);
        while (head.size() + keys.size() - lastLine <= keysAfter) head += line(b, "Reserved_Item=0");
        return head + keys + end;
    }
    while (s.size() + end.size() < kMinDumpBytes) s += line(b, "Reserved_Item=0");
    return s + end;
}

std::string ConsoleDevice::startupText(Board b) const
{
    if (b == Board::Base) {
        return line(b, "Platform Boot...") + line(b, "Firmware Version 2.4.0 Build 2024") +
               line(b, "Motor Init OK, DefaultSPD=600") + line(b, "Flash Page Check OK") +
               line(b, "PassThrough=0") + line(b, "Power Monitor Ready") + line(b, "Work Mode: Normal Scan") +
               line(b, "Platform Ready!");
    }
    const long baudIndex = moduleValue("SET_BaudRate");
    const char* baud = baudIndex >= 0 && baudIndex < 4 ? kBaudRates[baudIndex] : "230400";
    return line(b, "System Boot...") + line(b, "Firmware Version 2.4.0 Build 2024") +
           line(b, std::string("UART_BaudRate is ") + baud) + line(b, "Laser Power Check OK") +
           line(b, "Optical Sensor Init OK") + line(b, "Scan Param Load OK") + line(b, "Work Mode: Normal Scan") +
           line(b, "System Ready!");
}

void ConsoleDevice::restart(Board b)
{
    BoardState& s = state(b);
    lastRestarted_ = b;
    s.inConsole = false;
    s.attempts = 0;
    loadFromFlash(b);
    s.working = s.stored;  // unsaved changes are lost
    if (b == Board::Base) passThrough_ = false;
    loadReports_ = -1;
}

void ConsoleDevice::writeLog(uint8_t code, Board board)
{
    if (log_.size() < kMaxLoggedCommands) log_.push_back({code, board});
    if (!logFile_) return;
    std::fprintf(logFile_, "%s %s\n", hex(code).c_str(), boardName(board));
    std::fflush(logFile_);
}

// One handler a kind of console command. A handler sees the command through `Command` and
// may reach every part of the device (it is a friend of ConsoleDevice).
struct ConsoleCommands {
    struct Command {
        ConsoleDevice& device;
        uint8_t code;
        Board board;                    // the board it reached
        ConsoleDevice::BoardState& state;  // that board's state
        bool sameRun;                   // a repeat of the previous frame, within kAttemptGapMs
        std::vector<Bytes>* out;
        bool* restarted;

        void say(const std::string& s) const { device.text(out, device.line(board, s)); }
        // A key=value reply; some firmware adds a second key=value line (an unsaved change).
        void sayKey(const std::string& s) const
        {
            say(s);
            if (device.config_.texts.extraLine) say("Param_Saved=0");
        }
        // Moves a parameter by `delta` within [lo, hi]; names the key and its new value.
        std::string step(const char* key, long delta, long lo, long hi) const
        {
            if (long* v = device.param(board, key)) *v = std::clamp(*v + delta, lo, hi);
            return device.keyValue(board, key);
        }
        void jumpToBootloader(Board b) const
        {
            // The module behind the base starts its bootloader at the rate the base names.
            const bool behindBase = b == Board::Module && device.twoBoards_;
            if (device.hook_) device.hook_(b, behindBase ? device.config_.baseUpgradeRate : kBootloaderBaud);
        }
    };
    using Handler = void (*)(const Command& c);
    struct Entry {
        uint8_t code;
        Handler handler;
    };

    // Pass-through toggle; a single module has nothing to pass through.
    static void togglePassThrough(const Command& c)
    {
        ConsoleDevice& d = c.device;
        if (!d.twoBoards_) {
            d.statusByte(c.out, 0);
            return;
        }
        if (d.togglesUnanswered_ < d.config_.faults.toggleSilent) {
            ++d.togglesUnanswered_;
            return;
        }
        if (!d.config_.faults.toggleStuck) d.passThrough_ = !d.passThrough_;
        d.text(c.out, d.line(Board::Base, "PassThrough=" + std::to_string(d.passThrough_ ? 1 : 0)));
        d.statusByte(c.out, d.passThrough_ ? 1 : 0);
        if (d.passThrough_) d.text(c.out, d.line(Board::Module, "Link Ready"));
    }

    // Console entry: one answer per attempt.
    static void enterConsole(const Command& c)
    {
        const ConsoleFaults& faults = c.device.config_.faults;
        if (c.sameRun) {
            // A firmware that answers every frame of the run once it is in the console.
            if (c.device.config_.texts.answerEachFrame && c.state.inConsole)
                c.say(faults.entryWithoutOn ? "Enter Config Mode" : "Enter Config Mode ON");
            return;
        }
        if (++c.state.attempts < faults.entryAtAttempt) return;
        c.state.inConsole = true;
        c.say(faults.entryWithoutOn ? "Enter Config Mode" : "Enter Config Mode ON");
    }

    // End of a bootloader job: one answer per run of frames.
    static void endBootJob(const Command& c)
    {
        if (!c.sameRun || c.device.config_.texts.answerEachFrame) c.say("Boot End");
    }

    static void saveParameters(const Command& c)
    {
        if (!c.state.inConsole) return;
        c.state.stored = c.state.working;
        c.device.storeToFlash(c.board);
        c.say("Parameters Saved OK");
    }

    static void restartBoard(const Command& c)
    {
        c.device.restart(c.board);
        if (c.restarted) *c.restarted = true;
        // A board with a start-up time says its text once it has started (DeviceCore).
        if (c.device.deferStartupText_) c.device.restartedBoard_ = static_cast<int>(c.board);
        else c.device.text(c.out, c.device.startupText(c.board));
    }

    static void dumpParameters(const Command& c)
    {
        if (!c.state.inConsole) return;
        const size_t cutAt = c.device.config_.faults.dumpCutAt;
        std::string dump = c.device.dumpText(c.board);
        if (cutAt && dump.size() > cutAt) dump.resize(cutAt);
        c.device.text(c.out, dump);
    }

    static void reportDebug(const Command& c)
    {
        const ConsoleDevice& d = c.device;
        d.text(c.out, d.line(c.board, "Debug_Temperature=36") + d.line(c.board, "Debug_MotorSpeed=600") +
                          d.line(c.board, "Debug_LaserCurrent=52") + d.line(c.board, "Debug_ErrorCount=0"));
    }

    static void jumpToBootloader(const Command& c)
    {
        c.say("Jump To Bootloader");
        c.jumpToBootloader(c.board);
    }

    // The module behind the base into its bootloader; the line is passed through.
    static void moduleUpgradeMode(const Command& c)
    {
        ConsoleDevice& d = c.device;
        if (!d.twoBoards_) return;
        d.passThrough_ = true;
        // The base says more than the rate, with an "=" on more than one line; the rate is
        // the number after the last one.
        d.text(c.out, d.line(c.board, "PassThrough=1") + d.line(c.board, "Module Upgrade Mode") +
                          d.line(c.board, "Bootloader BaudRate=" + std::to_string(d.config_.baseUpgradeRate)));
        c.jumpToBootloader(Board::Module);
    }

    // The module behind the base back into its bootloader, after the base took the line back.
    static void moduleRetry(const Command& c)
    {
        ConsoleDevice& d = c.device;
        c.say("Module Retry");
        if (d.twoBoards_ && d.hook_) {
            d.passThrough_ = true;
            c.jumpToBootloader(Board::Module);
        }
    }

    static void answerZero(const Command& c) { c.device.statusByte(c.out, 0); }

    // The voltage test's load (0x03 on, 0x04 off) ramps up over several load-ratio reports;
    // the test waits for a ratio of 0.1 or less. 0.15 is the last step above it.
    static constexpr const char* kLoadRamp[] = {"60.00", "8.50", "0.15", "0.05"};
    static constexpr int kLoadRampSteps = static_cast<int>(sizeof kLoadRamp / sizeof kLoadRamp[0]);

    static void loadOn(const Command& c)
    {
        c.device.loadReports_ = 0;
        answerZero(c);
    }

    static void loadOff(const Command& c)
    {
        c.device.loadReports_ = -1;
        answerZero(c);
    }

    // Steps of the ramp: --load-ramp N, else the four above.
    static int rampSteps(const ConsoleDevice& d) { return d.config_.texts.loadRamp > 0 ? d.config_.texts.loadRamp : kLoadRampSteps; }

    // The ratio of report `i` of a ramp of `steps` reports: 60.00 falling evenly on a log
    // scale to 0.15, the last report 0.05.
    static std::string rampRatio(int i, int steps)
    {
        if (i >= steps - 1) return "0.05";
        const double f = steps > 2 ? static_cast<double>(i) / (steps - 2) : 0.0;
        // Written digit by digit: the firmware's "." whatever locale this process runs in.
        const long centi = std::lround(6000.0 * std::pow(0.15 / 60.0, f));
        char buf[24];
        std::snprintf(buf, sizeof buf, "%ld.%02ld", centi / 100, centi % 100);
        return buf;
    }

    static void reportLoad(const Command& c)
    {
        int& reports = c.device.loadReports_;
        const int steps = rampSteps(c.device);
        const std::string ratio = c.device.config_.texts.loadRamp > 0
                                      ? rampRatio(std::max(reports, 0), steps)
                                      : kLoadRamp[std::clamp(reports, 0, kLoadRampSteps - 1)];
        if (reports >= 0 && reports < steps) ++reports;
        c.device.text(c.out, c.device.line(c.board, "LoadPwm=35") + c.device.line(c.board, std::string("LoadRatio=") + ratio));
    }

    static void startVoltageSample(const Command& c) { c.say("Voltage Sample Start"); }
    // The supply sags under load: 5012 mV in standby, 4870 mV at full load, and a value in
    // between while the load is still ramping up.
    static void reportVoltage(const Command& c)
    {
        const int reports = c.device.loadReports_;
        const std::vector<int>& readings = c.device.config_.texts.readingsMv;
        int mv = reports < 0 ? 5012 : reports < rampSteps(c.device) ? 4950 : 4870;
        if (!readings.empty()) mv = readings[c.device.readingsTaken_++ % readings.size()];
        c.say("Supply Voltage " + std::to_string(mv) + " mv");
    }

    // Anti-interference switches: flip, then name the key and its new value.
    static void flipInterferenceSwitch(const Command& c)
    {
        const bool first = (c.code == 0xC2) != c.device.config_.switchCodesSwapped;
        const char* key = first ? "Flag_SN_Deal" : "Flag_GN_Deal";
        if (long* v = c.device.param(c.board, key)) *v = *v ? 0 : 1;
        c.sayKey(c.device.keyValue(c.board, key));
    }

    // Zero correction of either motor direction, a quarter degree up or down.
    static void stepCorrection(const Command& c)
    {
        const bool positive = c.code == 0xC8 || c.code == 0xC9;
        const long delta = c.code == 0xC8 || c.code == 0xCA ? 1 : -1;
        const char* key = positive ? "AngleCorrectForRunPositive" : "AngleCorrectForRunInversion";
        std::string kv = c.step(key, delta, -3600, 3600);
        const std::string& alias = c.device.config_.texts.correctionAlias;
        if (!alias.empty()) kv.replace(0, std::string(key).size(), alias);
        c.sayKey(kv);
    }

    // Threshold adjustment stages: the firmware says it started and, a stage later (see
    // DeviceCore), "Quit"; the threshold moves by one per stage.
    static void stepThreshold(const Command& c)
    {
        c.sayKey("Threshold Adjust Enter " + c.step("ValThred", c.code == 0x4A ? 1 : -1, 0, 255));
    }

    static void nextBaudRate(const Command& c)
    {
        long* v = c.device.param(c.board, "SET_BaudRate");
        if (v) *v = (*v + 1) % 4;
        c.sayKey("Switch " + c.device.keyValue(c.board, "SET_BaudRate"));
        if (v && c.board == Board::Module && c.device.config_.texts.baudSwitchNow)
            c.device.switchedBaud_ = static_cast<uint32_t>(std::stoul(kBaudRates[*v]));
    }

    static void toggleMotorControl(const Command& c)
    {
        if (long* v = c.device.param(c.board, "Val_MotorActionCtl_Use")) *v = *v ? 0 : 1;
        c.sayKey(c.device.keyValue(c.board, "Val_MotorActionCtl_Use"));
    }

    static void reportMotorControl(const Command& c)
    {
        c.sayKey("Report " + c.device.keyValue(c.board, "Val_MotorActionCtl_Use"));
    }

    // The console commands: a code not listed here is not a console command.
    static constexpr Entry kTable[] = {
        {0x11, togglePassThrough},
        {0xF0, enterConsole},
        {0xA5, endBootJob},
        {0xD5, saveParameters},
        {0x40, restartBoard},
        {0xDA, dumpParameters},
        {0xBD, reportDebug},
        {0xAA, jumpToBootloader},
        {0x3F, jumpToBootloader},
        {0x13, moduleUpgradeMode},
        {0x14, moduleRetry},
        {0x02, answerZero},
        {0x03, loadOn},
        {0x04, loadOff},
        {0x3C, answerZero},
        {0x3D, answerZero},
        {0x18, reportLoad},
        {0x38, startVoltageSample},
        {0x39, reportVoltage},
        {0xC2, flipInterferenceSwitch},
        {0xC3, flipInterferenceSwitch},
        {0xC8, stepCorrection},
        {0xC9, stepCorrection},
        {0xCA, stepCorrection},
        {0xCB, stepCorrection},
        {0x4A, stepThreshold},
        {0x4B, stepThreshold},
        {0xEE, nextBaudRate},
        {0xF7, toggleMotorControl},
        {0xFC, reportMotorControl},
    };

    static Handler handlerFor(uint8_t code)
    {
        for (const Entry& e : kTable)
            if (e.code == code) return e.handler;
        return nullptr;
    }
};

constexpr ConsoleCommands::Entry ConsoleCommands::kTable[];
constexpr const char* ConsoleCommands::kLoadRamp[];

bool ConsoleDevice::isConsoleCode(uint8_t code) { return ConsoleCommands::handlerFor(code) != nullptr; }

bool ConsoleDevice::handle(uint8_t code, Clock::time_point now, std::vector<Bytes>* out, bool* restarted)
{
    const Board b = route(code);
    writeLog(code, b);
    if (restarted) *restarted = false;
    const ConsoleCommands::Handler handler = ConsoleCommands::handlerFor(code);
    if (!handler) return false;
    if (config_.faults.mute) return true;

    BoardState& s = state(b);
    const bool sameRun = s.lastCode == code && now - s.lastTime < std::chrono::milliseconds(kAttemptGapMs);
    s.lastCode = code;
    s.lastTime = now;

    const auto& lost = config_.faults.unanswered;
    if (std::find(lost.begin(), lost.end(), code) != lost.end()) return true;

    const auto& errors = config_.faults.cmdError;
    if (std::find(errors.begin(), errors.end(), code) != errors.end()) {
        text(out, line(b, "GlintPad_Cmd Error (" + hex(code) + ")"));
        return true;
    }
    // A strict console hears only its entry (and the line-level codes) before it is entered.
    if (config_.strictConsole && !s.inConsole && code != 0xF0 && code != 0x11 && code != 0x40 && code != 0xA5 &&
        code != 0x3C && code != 0x3D)
        return true;
    handler({*this, code, b, s, sameRun, out, restarted});
    return true;
}

void ConsoleDevice::attachFlash(FlashModel* module, FlashModel* base)
{
    moduleFlash_ = module;
    baseFlash_ = base;
    loadState();
}

void ConsoleDevice::loadState()
{
    migrateParamsFile();
    for (Board b : {Board::Base, Board::Module}) {
        loadFromFlash(b);
        state(b).working = state(b).stored;
    }
}

void ConsoleDevice::loadFromFlash(Board b)
{
    FlashModel* flash = b == Board::Base ? baseFlash_ : moduleFlash_;
    if (!flash) return;
    // What the firmware finds in flash over its built-in defaults; an invalid record or an
    // erased block leaves the defaults.
    ParamValues values;
    const auto& defaults = b == Board::Base ? kBaseDefaults : kModuleDefaults;
    for (const auto& p : defaults) values.emplace_back(p.first, p.second);
    if (b == Board::Module)
        for (auto& kv : values) {
            if (kv.first == "AngleCorrectForRunPositive") kv.second = config_.correctionIndexCw;
            if (kv.first == "AngleCorrectForRunInversion") kv.second = config_.correctionIndexCcw;
        }
    if (b == Board::Base) readBaseBlock(*flash, &values);
    else readModuleRecord(*flash, &values);
    BoardState& s = state(b);
    s.stored.clear();
    for (const auto& kv : values) s.stored.push_back({kv.first, kv.second});
}

void ConsoleDevice::storeToFlash(Board b)
{
    FlashModel* flash = b == Board::Base ? baseFlash_ : moduleFlash_;
    if (!flash) return;
    ParamValues values;
    for (const Param& p : state(b).stored) values.emplace_back(p.key, p.value);
    if (b == Board::Base) writeBaseBlock(*flash, values);
    else writeModuleRecord(*flash, values);
}

long ConsoleDevice::baseStoredValue(const std::string& key) const
{
    for (const Param& p : base_.stored)
        if (p.key == key) return p.value;
    return -1;
}

void ConsoleDevice::migrateParamsFile()
{
    if (config_.stateDir.empty() || !moduleFlash_ || !baseFlash_) return;
    const std::string path = config_.stateDir + "/params.json";
    std::ifstream in(path);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    const std::string json = ss.str();
    // The stored values as the flash holds them now, overwritten by the file's.
    for (Board b : {Board::Base, Board::Module}) loadFromFlash(b);
    static const std::regex item("\"(base|module)\\.([A-Za-z0-9_]+)\"\\s*:\\s*(-?\\d+)");
    bool seen[2] = {false, false};
    for (auto it = std::sregex_iterator(json.begin(), json.end(), item); it != std::sregex_iterator(); ++it) {
        const Board b = (*it)[1] == "base" ? Board::Base : Board::Module;
        for (Param& p : state(b).stored)
            if (p.key == (*it)[2]) {
                p.value = std::stol((*it)[3]);
                seen[b == Board::Base ? 1 : 0] = true;
            }
    }
    if (seen[0]) storeToFlash(Board::Module);
    if (seen[1]) storeToFlash(Board::Base);
    std::rename(path.c_str(), (path + ".migrated").c_str());
}

}  // namespace lidarsim
