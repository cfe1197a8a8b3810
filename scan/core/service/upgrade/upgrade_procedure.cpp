#include "service/upgrade/upgrade_procedure.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <regex>

#include "console_text.h"
#include "firmware/flash_engine.h"
#include "service/boot_entry.h"
#include "service/engine_ui.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "shell/private_files.h"
#include "timing.h"

namespace cloudwend {

namespace {

using Bytes = std::vector<uint8_t>;
namespace t = lumirak::timing;

constexpr uint32_t kBootBaud = 115200;
constexpr uint32_t kProbeMs = 400;
constexpr uint32_t kPageBytes = 1024;
constexpr uint32_t kBaseFlashBytes = 32 * 1024;
// The module's key area (0xF000, 0xF800) is the top of its 64 KB flash: a longer image
// cannot be the module's.
constexpr uint32_t kModuleFlashBytes = 64 * 1024;
constexpr size_t kBaseSerialInBlock = 48;  // the serial digits inside the configuration block
const int kStandardRates[] = {1200,  2400,   4800,   9600,   14400,  19200,  38400,  57600,
                              115200, 128000, 230400, 256000, 460800, 512000, 921600};

QString q(const std::string& s) { return QString::fromStdString(s); }

const char* const kConnectQuestion = "连接雷达失败, 请检查雷达连接, 是否继续?";
const char* const kBootConnectQuestion = "连接雷达失败,请检查雷达连接, 是否继续?";
const char* const kInitQuestion = "初始化雷达失败, 是否继续?";
const char* const kPowerCycleText = "请重新给雷达断电上电， 然后再继续操作";

// A step repeated while the user answers Yes: at most maxAsks questions and maxMs (scaled)
// in all, so a unit that never comes back cannot keep the run going forever.
class Ladder {
public:
    Ladder(UpgradePort& port, int maxAsks, uint32_t maxMs)
        : port_(port), maxAsks_(maxAsks), limitMs_(t::scaledMs(maxMs)) {}
    // False on No, or when the ladder is used up (then the log says so).
    bool again(const std::string& question)
    {
        if (asked_ >= maxAsks_ || watch_.elapsedMs() > limitMs_) {
            port_.logLine(q("no more retries (" + std::to_string(asked_) + " asked): " + question));
            return false;
        }
        ++asked_;
        return port_.ask(q(question));
    }

private:
    UpgradePort& port_;
    int maxAsks_;
    int64_t limitMs_;
    int asked_ = 0;
    t::Stopwatch watch_;
};

// `count` pauses of `ms`, the progress moving from `from` by one per pause.
void pauses(UpgradePort& port, int count, int ms, int from = -1, int maximum = 0)
{
    for (int i = 0; i < count; ++i) {
        t::pauseMs(ms);
        if (from >= 0) port.progress(from + i, maximum);
        port.refresh();
    }
}

// A console reply for the log view: without the base's tag and carriage returns.
std::string cleanReply(std::string reply)
{
    for (size_t at; (at = reply.find("[Platform]:")) != std::string::npos;) reply.erase(at, 11);
    // Carriage returns and a bootloader's binary answers (ACK/NACK bytes) are not text.
    reply.erase(std::remove_if(reply.begin(), reply.end(),
                               [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }),
                reply.end());
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == ' ')) reply.pop_back();
    return reply;
}

// The whole run's one progress, out of 1000: each phase's own reports (a flash job's
// 0..1004, a preparation's 0..18) are placed into the span the run gives that phase, and
// nothing is shown that is lower than what was shown before. Everything else is passed on.
class OverallProgressPort : public UpgradePort {
public:
    explicit OverallProgressPort(UpgradePort& inner) : in_(inner) {}
    lumirak::LumirakDriver* driver() override { return in_.driver(); }
    void logLine(const QString& line) override { in_.logLine(line); }
    void status(const QString& text) override { in_.status(text); }
    void refresh() override { in_.refresh(); }
    void progress(int value, int maximum) override
    {
        if (maximum <= 0) return;
        const double f = std::min(1.0, std::max(0.0, double(value) / maximum));
        reach(lo_ + static_cast<int>((hi_ - lo_) * f));
    }
    bool ask(const QString& text) override { return in_.ask(text); }
    void message(const QString& text) override { in_.message(text); }
    void upgradeLog(const QString& line) override { in_.upgradeLog(line); }
    void debugLog(const QString& line) override { in_.debugLog(line); }
    bool stopRequested() override { return in_.stopRequested(); }
    void recreateDriver() override { in_.recreateDriver(); }
    int chooseUnit(const QString& question, const std::vector<QString>& candidates) override
    {
        return in_.chooseUnit(question, candidates);
    }

    // The phase's reports fall between lo and hi (out of 1000) from now on.
    void span(int lo, int hi)
    {
        reach(lo);
        lo_ = std::max(lo, shown_);
        hi_ = std::max(hi, lo_);
    }
    void reach(int permille)
    {
        permille = std::min(permille, 1000);
        if (permille <= shown_) return;
        shown_ = permille;
        in_.progress(shown_, 1000);
    }

private:
    UpgradePort& in_;
    int lo_ = 0, hi_ = 0, shown_ = -1;
};

// The run's spans (out of 1000): the checks and the device's identity, the boards (shared
// equally), the verification.
constexpr int kBoardsFrom = 30, kBoardsTo = 910, kVerifyTo = 990;

struct Package {
    std::string path;
    firmware::OpenedPackage opened;
    std::optional<firmware::PackageName> name;
    bool eraseAll() const { return opened.trailer.eraseAll(); }
};

class Upgrade {
public:
    Upgrade(OverallProgressPort& port, const UpgradeRequest& r)
        : port_(port), r_(r), twoBoard_(lumirak::models::hasBase(r.model)), lineBaud_(r.baud) {}
    UpgradeResult run();
    // The personalised copies hold the unit's data: removed once the job is over.
    void removeCopies();

private:
    lumirak::LumirakDriver* drv() { return port_.driver(); }
    void say(const std::string& line) { port_.logLine(q(line)); }
    bool refuse(const std::string& why)
    {
        res_.refused = true;
        res_.error = why;
        say(why);
        return false;
    }
    bool fail(const std::string& why)
    {
        res_.error = why;
        say(why);
        return false;
    }
    bool powerCycle(const std::string& why)
    {
        res_.powerCycleNeeded = true;
        return fail(why + "; power the lidar off and on, then run the upgrade again");
    }

    bool checkRequest();
    bool openOne(const std::string& path, char part, Package* out);
    bool connectNormal(const char* question = kConnectQuestion);
    bool connectBoot(uint32_t baud, const char* question = kConnectQuestion);
    bool moduleLadder(int code);
    bool followStartupBaud();
    void drop();
    bool probeBootloader(lumirak::boot::BootTarget* target);
    bool readDeviceInfo();
    bool enterConsole();
    bool jumpToBootloader(BootJump jump, uint32_t* baud);
    bool job(firmware::FlashJob& jobDef, bool sendInit, std::string* why);
    // The next job first waits (at most boundMs) for the bootloader the board is entering.
    void waitForBootloaderFirst(uint32_t boundMs) { bootWaitMs_ = boundMs; }
    bool waitForProgram();
    void storeModule();
    bool readRange(uint32_t address, uint32_t length, Bytes* out, bool sendInit);
    bool writeImage(const Bytes& image, bool eraseAll, bool sendInit);
    bool personalise(UpgradeFlow flow, const Package& pkg, Bytes* image, std::string* copyPath);
    bool moduleBlocks(const Bytes& buffer, bool withRecord);
    // The module package's image (as flashed in `flow`) takes the unit's blocks: they are read first.
    bool carriesModuleBlocks(UpgradeFlow flow) const
    {
        return !carriedRanges(flow, module_.eraseAll(), module_.opened.image.size()).empty();
    }
    bool saveBackup();
    void setSerial(const std::string& serial);
    bool identifyFromMarks(const char* board);
    // True when a two-board unit's base answers its console while its module is silent; the
    // unit is then named (false with res_ set when it cannot be).
    bool moduleSilentBehindBase();
    bool identifyBase(const Bytes& flash);
    bool takeLineBackFromModule();
    bool nameUnitOfSilentModule(const std::string& keySerial);
    bool recoverFromBootloader(const lumirak::boot::BootTarget& target);
    bool flashBase(bool alreadyInBootloader, const Bytes* alreadyRead = nullptr);
    bool flashModuleTwoBoard();
    void listKeyValues(bool withRecord);
    Ladder ladder() { return Ladder(port_, r_.maxAttempts, r_.maxLadderMs); }
    bool flashModuleSingle(bool alreadyInBootloader);
    bool flashModuleSession(UpgradeFlow flow, bool sendInit, bool* fatal);
    bool verify();
    UpgradeResult finish();
    std::string backupFile() const { return backupPath(r_.workDir, serial_); }

    // A board begins: its span of the progress, and whether it is still untouched (running
    // its program; false when it was found in its bootloader).
    void beginBoard(char board, bool untouched);
    // The part `f0`..`f1` of the current board's span.
    void boardStep(double f0, double f1)
    {
        port_.span(boardLo_ + static_cast<int>((boardHi_ - boardLo_) * f0), boardLo_ + static_cast<int>((boardHi_ - boardLo_) * f1));
    }
    // A safe point: true when the user's stop is honoured here (res_ says where).
    bool stopHere(const std::string& where);
    // Before the current board's first erase: true when the run stops here; the board,
    // still untouched, is started from its bootloader again.
    bool stopBeforeErase();
    // After a stop: the unit back in its program and scanning, as the user had it.
    bool resumeAfterStop();

    OverallProgressPort& port_;
    const UpgradeRequest& r_;
    bool twoBoard_;
    Package module_, base_;
    bool haveModule_ = false, haveBase_ = false;
    DeviceBlocks blocks_;
    std::string serial_;
    lumirak::DeviceInfo info_;
    UpgradeResult res_;
    int lastCode_ = 0;                 // result code of the last flash job
    uint32_t lineBaud_ = 0;            // the device's normal rate (a Z7V names a new one after its upgrade)
    uint32_t upgradeBaud_ = kBootBaud;  // the module's bootloader rate behind the base
    int dialogueFailures_ = 0, writeFailures_ = 0;  // the module ladder's counters
    // The carried blocks went into the board and were read back (the writes verify every
    // block) or were found there unchanged: the backup may go.
    bool moduleConfirmed_ = false, baseConfirmed_ = false;
    uint32_t bootWaitMs_ = 0;          // the next job waits this long at most for the bootloader
    int boardsPlanned_ = 1, boardsBegun_ = 0, boardLo_ = kBoardsFrom, boardHi_ = kBoardsTo;
    char board_ = 0;                   // 'P' the base, 'M' the module: the board being flashed
    bool boardUntouched_ = false;      // nothing of the current board was erased yet
};

void Upgrade::beginBoard(char board, bool untouched)
{
    const int i = std::min(boardsBegun_++, boardsPlanned_ - 1);
    boardLo_ = kBoardsFrom + (kBoardsTo - kBoardsFrom) * i / boardsPlanned_;
    boardHi_ = kBoardsFrom + (kBoardsTo - kBoardsFrom) * (i + 1) / boardsPlanned_;
    board_ = board;
    boardUntouched_ = untouched && !res_.recoveredFromBootloader;
    boardStep(0.0, 0.15);
}

bool Upgrade::stopHere(const std::string& where)
{
    if (!port_.stopRequested()) return false;
    res_.stopped = true;
    res_.error = where;
    say("已在安全点停止升级: " + where);
    return true;
}

bool Upgrade::stopBeforeErase()
{
    if (!boardUntouched_) return false;
    const bool base = board_ == 'P';
    if (!stopHere(std::string("before the ") + (base ? "base" : "module") + "'s erase; the " + (base ? "base" : "module") +
                  " was not written"))
        return false;
    // It held its data: the backup made for it is not needed.
    (base ? baseConfirmed_ : moduleConfirmed_) = true;
    // A one-word read that starts the board's program again.
    Bytes ignored;
    firmware::FlashJob go;
    go.action = firmware::ActionRead;
    go.startAddress = firmware::kFlashStart;
    go.length = 4;
    go.destination = &ignored;
    go.startAfter = true;
    job(go, false, nullptr);
    return true;
}

bool Upgrade::resumeAfterStop()
{
    for (int attempt = 0; attempt < r_.maxAttempts; ++attempt) {
        if (attempt) t::pauseMs(1000);
        if (!connectNormal(nullptr)) continue;
        drv()->stopScanning();
        lumirak::DeviceInfo info;
        if (drv()->requestDeviceInfo(info, 1000) != ResultOk) continue;
        if (twoBoard_) {
            // The base may still pass the line to the module: switched off.
            for (int i = 0; i < 2; ++i) {
                uint8_t status = 1;
                if (drv()->requestStatusByte(0x11, status, kConsoleWaitMs) != ResultOk || status == 0) break;
            }
        }
        if (drv()->startScanning(false, 2000) != ResultOk) continue;
        std::vector<node_info> nodes(8192);
        size_t count = nodes.size();
        const int rc = drv()->fetchScan(nodes.data(), count, 5000);
        drv()->stopScanning();
        if (rc == ResultOk && count > 0) {
            say("the lidar runs its program and scans");
            return true;
        }
    }
    say("the lidar did not scan after the stop");
    return false;
}

// How long a board may take to answer after a jump into its bootloader: the module behind
// the base 25 x 200 ms and then 5 s, a board on the line 5 s. Each wait ends as soon as the
// bootloader answers.
constexpr uint32_t kModuleBehindBaseBootMs = 25 * 200 + firmware::kWaitForBootMs;
constexpr uint32_t kBoardBootMs = firmware::kWaitForBootMs;

bool Upgrade::checkRequest()
{
    if (lumirak::LumirakDriver::isNetworkPort(r_.port) || r_.port.find(':') != std::string::npos)
        return refuse("upgrades run over a serial line only, not over a network address (" + r_.port + ")");
    struct stat st;
    if (::stat(r_.port.c_str(), &st) != 0) return refuse("the port " + r_.port + " is not present");
    std::string usb;
    if (upgradeRefusedOnPort(r_.model, r_.port, &usb)) {
        port_.message(q(kUsbBridgeRefusal));
        return refuse(std::string(kUsbBridgeRefusal) + " (" + usb + ")");
    }
    if (r_.modulePackage.empty() && r_.basePackage.empty()) return refuse("no package chosen (module or base)");
    if (!r_.basePackage.empty() && !twoBoard_) return refuse("the model " + r_.model + " has no base board");
    if (!r_.key.set) return refuse(firmware::missingKeyMessage());
    if (r_.workDir.empty() || ::stat(r_.workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse("the work folder " + r_.workDir + " is missing");
    if (!r_.modulePackage.empty() && !openOne(r_.modulePackage, 'M', &module_)) return false;
    if (!r_.basePackage.empty() && !openOne(r_.basePackage, 'P', &base_)) return false;
    haveModule_ = !r_.modulePackage.empty();
    haveBase_ = !r_.basePackage.empty();
    if (haveBase_ && base_.opened.image.size() > kBaseFlashBytes) return refuse("the base image is larger than the base's flash");
    if (haveModule_ && module_.opened.image.size() > kModuleFlashBytes)
        return refuse("Firmware size is error: the module image has " + std::to_string(module_.opened.image.size()) +
                      " bytes, the module's flash holds " + std::to_string(kModuleFlashBytes));
    return true;
}

bool Upgrade::openOne(const std::string& path, char part, Package* out)
{
    out->path = path;
    out->opened = firmware::openPackage(path, r_.key);
    const char* what = part == 'M' ? "module" : "base";
    if (!out->opened.ok()) {
        port_.message(q("固件错误, 请检查固件"));
        return refuse(std::string(what) + " package " + path + ": " + out->opened.message);
    }
    // A module package without erase-all may be short: it leaves the pages it does not reach.
    const size_t minimum = firmware::minImageBytes(part, out->eraseAll());
    if (out->opened.image.size() < minimum)
        return refuse(std::string("Firmware size is error: the ") + what + " image has " +
                      std::to_string(out->opened.image.size()) + " bytes, at least " + std::to_string(minimum) + " needed");
    const size_t slash = path.find_last_of('/');
    out->name = firmware::parsePackageName(slash == std::string::npos ? path : path.substr(slash + 1));
    if (!out->name) return refuse("the package name " + path + " does not follow MODEL-PART-HxxVxxRxx-D.lumirak");
    if (out->name->model != r_.model) return refuse("the package " + path + " is for " + out->name->model + ", not " + r_.model);
    if (out->name->part != part) return refuse("the package " + path + " is not a " + what + " package");
    return true;
}

void Upgrade::drop()
{
    if (drv() && drv()->isConnected()) drv()->disconnect();
    port_.recreateDriver();
}

bool Upgrade::connectNormal(const char* question)
{
    Ladder questions = ladder();
    for (;;) {
        drop();
        if (drv()->connect(r_.port.c_str(), lineBaud_, false) == ResultOk) return true;
        say("连接雷达失败: " + drv()->lastChannelError());
        if (!question || !questions.again(question)) return false;
        t::pauseMs(500);
    }
}

bool Upgrade::connectBoot(uint32_t baud, const char* question)
{
    Ladder questions = ladder();
    for (;;) {
        drop();
        if (drv()->connect(r_.port.c_str(), baud, true) == ResultOk) return true;
        say("连接雷达失败: " + drv()->lastChannelError());
        if (!question || !questions.again(question)) return false;
        t::pauseMs(500);
    }
}

bool Upgrade::probeBootloader(lumirak::boot::BootTarget* target)
{
    if (!connectBoot(kBootBaud, nullptr)) return false;
    bool answered = drv()->bootConnect(*target, true, kProbeMs) == ResultOk;
    // A run stopped between the parts of a bootloader frame leaves that bootloader waiting
    // for the rest, taking the init byte as data. Where an upgrade is unfinished on this
    // port, that frame is ended (refused or a write of 0xFF) and the init byte sent again.
    bool unfinishedHere = false;
    for (const PendingMark& m : listPendingMarks(r_.workDir)) unfinishedHere = unfinishedHere || m.port == r_.port;
    for (int i = 0; !answered && unfinishedHere && i < 2; ++i) {
        if (i == 0) drv()->bootEndPendingFrame();
        answered = drv()->bootConnect(*target, true, kProbeMs) == ResultOk;
    }
    if (!answered) drop();
    return answered;
}

bool Upgrade::readDeviceInfo()
{
    drv()->stopScanning();
    for (int i = 0; i < r_.maxAttempts; ++i) {
        // A unit just powered on may be slow to answer: later attempts wait longer.
        const uint32_t waitMs = 1000u * static_cast<uint32_t>(std::max(1, i));
        if (drv()->requestDeviceInfo(info_, waitMs) == ResultOk) break;
        if (i + 1 == r_.maxAttempts) return false;
        t::pauseMs(200);
    }
    // A unit reports its catalogue code; the name it is sold under may be a refinement of
    // it (N7Max and N7F report 4, K30F 17, ...).
    if (!lumirak::models::codeFitsName(info_.model, r_.model)) {
        std::string fitting;
        for (const std::string& n : lumirak::models::namesForCode(info_.model)) fitting += (fitting.empty() ? "" : ", ") + n;
        return refuse("the device reports the model " + lumirak::models::name(info_.model) + " (code " +
                      std::to_string(info_.model) + "), which does not fit " + r_.model +
                      (fitting.empty() ? std::string("; no known model reports it") : "; it fits " + fitting));
    }
    if (lumirak::models::reportedCodes(r_.model).empty())
        say("no model code is tied to " + r_.model + "; the device's code " + std::to_string(info_.model) + " is not checked");
    // A package fits the hardware versions up to its own (the version list offers it from the
    // device's hardware version on).
    for (const Package* pkg : {haveModule_ ? &module_ : nullptr, haveBase_ ? &base_ : nullptr}) {
        if (pkg && pkg->name && pkg->name->hardware < info_.hardware_version)
            return refuse("the package " + pkg->path + " is for hardware version " + std::to_string(pkg->name->hardware) +
                          ", the device reports hardware version " + std::to_string(info_.hardware_version));
    }
    // The serial comes from the module's key block: one erased by a cut upgrade reports no
    // digits, and the unit is then the one this run already knows or the unfinished upgrade
    // recorded for this port (a name of '?'s would find no backup).
    if (serialDigitsValid(info_.serialnum)) {
        std::memcpy(blocks_.serial.data(), info_.serialnum, kSerialBytes);
        blocks_.haveSerial = true;
        serial_ = serialText(blocks_.serial);
    } else {
        say("the unit reports no valid serial (its module's key block is erased: an unfinished upgrade)");
        if (serial_.size() != kSerialBytes && !identifyFromMarks("module")) return false;
    }
    port_.upgradeLog(q(r_.model));
    port_.upgradeLog(q("SerialNumber: " + serial_));
    // The bare version bytes for the file; the view gets them said.
    port_.debugLog(QString::number(info_.firmware_version >> 8));
    port_.debugLog(QString::number(info_.firmware_version & 0xFF));
    port_.debugLog(QString::number(info_.hardware_version));
    say("the device reports firmware " + firmware::versionLabel(info_.firmware_version >> 8, info_.firmware_version & 0xFF) +
        ", hardware version " + std::to_string(info_.hardware_version));
    return true;
}

bool Upgrade::enterConsole()
{
    for (int i = 0; i < 2; ++i) {
        ConfigConsole console(port_, false);
        QString message;
        if (console.enter(&message)) return true;
        t::pauseMs(500);
    }
    return false;
}

int standardOr115200(long value)
{
    for (int r : kStandardRates)
        if (r == value) return r;
    return 115200;
}

// Jumps a board into its bootloader (boot_entry.h); on the module's jump behind the base
// the base names the rate. The line then belongs to that bootloader; *baud is its rate.
bool Upgrade::jumpToBootloader(BootJump jump, uint32_t* baud)
{
    BootEntryOptions options;
    options.consoleTries = 2;  // the line was opened just now
    if (jump == BootJump::SingleModule) {
        // The module's debug dump goes to the upgrade log before it leaves its program.
        options.inConsole = [this] {
            t::pauseMs(1000);
            std::string dump;
            if (drv()->requestConsoleText(0xBD, dump, 25, kConsoleWaitMs) != ResultOk) {
                t::pauseMs(1000);
                dump.clear();
                drv()->requestConsoleText(0xBD, dump, 25, kConsoleWaitMs);
            }
            for (const std::string& piece : lumirak::console::splitDump(dump)) {
                std::string key, value;
                if (!lumirak::console::splitKeyValue(piece, &key, &value)) continue;
                port_.upgradeLog(q(value));
            }
        };
    }
    const BootEntry entry = enterBootloader(port_, jump, options);
    if (entry.failure == BootEntryFailure::NoAnswer) port_.message(q("请重新插拔设备"));
    if (!entry.ok()) return false;
    const std::string& reply = entry.reply;
    if (!cleanReply(reply).empty()) port_.debugLog(q(cleanReply(reply)));
    *baud = kBootBaud;
    if (jump == BootJump::ModuleBehindBase) {
        int at = -1;
        *baud = static_cast<uint32_t>(upgradeBaudFromReply(reply, &at));
        say("upgrade baudrate[" + std::to_string(at) + "]: " + std::to_string(*baud));
    }
    return true;
}

bool Upgrade::job(firmware::FlashJob& j, bool sendInit, std::string* why)
{
    j.key = r_.key;
    j.sendInit = sendInit;
    // A board left in its bootloader answers at once at the end of a job; one sent to its
    // program boots on a line this driver does not speak: waitForProgram polls it.
    j.endWait = !j.startAfter;
    const bool waitForBoot = bootWaitMs_ != 0;
    if (waitForBoot) j.bootWaitMs = bootWaitMs_;
    bootWaitMs_ = 0;
    EngineUi ui(port_, EngineUi::Messages::DropMessages);
    firmware::FlashReport report;
    int code = 0;
    const bool ok = firmware::runFlashJob(*drv(), j, &code, waitForBoot, &ui, &report);
    lastCode_ = code;
    // The result code of a step that went well is a device echo; of one that failed, news.
    if (ok) port_.debugLog(q("RETRY: " + std::to_string(code)));
    else say("RETRY: " + std::to_string(code));
    if (!ok && why) *why = report.error;
    if (ok && j.startAfter) waitForProgram();
    return ok;
}

// After GO the board boots its program: its device information is asked until it answers,
// for at most the 4 s the end of a job waits. The line is left open in normal mode.
bool Upgrade::waitForProgram()
{
    t::Stopwatch watch;
    const int64_t bound = t::scaledMs(firmware::kEndWaitMs);
    drop();
    if (drv()->connect(r_.port.c_str(), lineBaud_, false) != ResultOk) return false;
    do {
        lumirak::DeviceInfo info;
        if (drv()->requestDeviceInfo(info, 200) == ResultOk) {
            say("the board answers after " + std::to_string(watch.elapsedMs()) + " ms");
            return true;
        }
    } while (watch.elapsedMs() < bound);
    say("the board did not answer within " + std::to_string(bound) + " ms after it was started");
    return false;
}

// A single-board module stores what its new program set up (0xD5, once more when it does
// not answer) before it is reset.
void Upgrade::storeModule()
{
    if (!enterConsole()) {
        say("the console was not reached to store the module");
        return;
    }
    std::string reply;
    if (drv()->requestConsoleText(0xD5, reply, 20, kConsoleWaitMs) != ResultOk) {
        reply.clear();
        drv()->requestConsoleText(0xD5, reply, 20, kConsoleWaitMs);
    }
    if (!cleanReply(reply).empty()) port_.debugLog(q(cleanReply(reply)));
    drv()->resetDevice();
    waitForProgram();
}

bool Upgrade::readRange(uint32_t address, uint32_t length, Bytes* out, bool sendInit)
{
    firmware::FlashJob j;
    j.action = firmware::ActionRead;
    j.startAddress = address;
    j.length = length;
    j.destination = out;
    std::string why;
    if (!job(j, sendInit, &why)) return fail("reading the device failed: " + why);
    return true;
}

// Erases (the first page, or the whole chip), writes everything after the first page, then
// the first page itself and starts the program. Until the last step the board has no
// program and powers up in its bootloader.
bool Upgrade::writeImage(const Bytes& image, bool eraseAll, bool sendInit)
{
    if (stopBeforeErase()) return false;
    boardUntouched_ = false;
    boardStep(0.25, 0.3);
    firmware::FlashJob erase;
    erase.action = firmware::ActionEraseOnly;
    erase.startAddress = firmware::kFlashStart;
    erase.length = kPageBytes;
    erase.forceMassErase = eraseAll;
    // The whole image must fit the board's flash before its first page goes.
    erase.mustFitBytes = static_cast<uint32_t>(image.size());
    std::string why;
    if (!job(erase, sendInit, &why)) return fail("erasing failed: " + why);
    if (image.size() > kPageBytes) {
        boardStep(0.3, 0.95);
        firmware::FlashJob rest;
        rest.action = firmware::ActionWrite;
        rest.input = firmware::InputKind::Memory;
        rest.data.assign(image.begin() + kPageBytes, image.end());
        rest.startAddress = firmware::kFlashStart + kPageBytes;
        rest.length = static_cast<uint32_t>(rest.data.size());
        rest.verify = true;
        if (!job(rest, false, &why)) return fail("writing failed: " + why);
    }
    boardStep(0.95, 1.0);
    firmware::FlashJob first;
    first.action = firmware::ActionWrite;
    first.input = firmware::InputKind::Memory;
    first.data.assign(image.begin(), image.begin() + std::min<size_t>(kPageBytes, image.size()));
    first.startAddress = firmware::kFlashStart;
    first.length = static_cast<uint32_t>(first.data.size());
    first.verify = true;
    first.startAfter = true;
    if (!job(first, false, &why)) return fail("writing the first page failed: " + why);
    return true;
}

bool Upgrade::personalise(UpgradeFlow flow, const Package& pkg, Bytes* image, std::string* copyPath)
{
    *image = pkg.opened.image;
    std::string error;
    const std::vector<CarriedRange> ranges = carriedRanges(flow, pkg.eraseAll(), image->size());
    if (!pkg.eraseAll() && flow != UpgradeFlow::TwoBoardBase && !ranges.empty())
        say("the image (without erase-all) reaches the unit's blocks at 0xF000" +
            std::string(ranges.size() > 1 ? " and 0xF800" : "") +
            ": the unit's own blocks are kept there, carried as for erase-all, not replaced by the package's bytes");
    for (const CarriedRange& range : ranges)
        say(std::string("carrying the ") + range.what + " to image offset 0x" + QString::number(qulonglong(range.offset), 16).toStdString());
    if (!personaliseImage(flow, pkg.eraseAll(), blocks_, image, &error)) return fail(error);
    if (ranges.empty()) {
        say(flow == UpgradeFlow::TwoBoardBase ? "platform: nothing carried" : "Master: NO Erase all");
        return true;
    }
    if (!writePersonalisedCopy(pkg.path, *image, pkg.opened.trailer, r_.key, r_.workDir, copyPath, &error)) return fail(error);
    say("personalised copy: " + *copyPath + " (the package itself is unchanged)");
    return true;
}

// Takes the module's data block when it is valid; otherwise the backup of an earlier,
// unfinished run.
bool Upgrade::moduleBlocks(const Bytes& buffer, bool withRecord)
{
    DeviceBlocks read = blocks_;
    blocksFromModuleBuffer(buffer, &read);
    if (moduleBlocksValid(read, withRecord)) {
        blocks_.keyBlock = read.keyBlock;
        blocks_.record = read.record;
        blocks_.haveModule = true;
        return true;
    }
    DeviceBlocks backup;
    std::string error;
    if (!serial_.empty() && loadBackup(backupFile(), &backup, &error) && moduleBlocksValid(backup, withRecord) &&
        (!backup.haveSerial || serialText(backup.serial) == serial_)) {
        blocks_.keyBlock = backup.keyBlock;
        blocks_.record = backup.record;
        blocks_.haveModule = true;
        res_.usedBackup = true;
        say("the module's data block is not valid (an unfinished upgrade); using the backup " + backupFile());
        port_.message(q("The module's data block is not valid; the saved copy from the unfinished upgrade is used."));
        return true;
    }
    // A record that was never marked filled in (no 0x55AA) beside a key block whose serial
    // is digits: the block is carried as read and the record gets its valid flag in the new
    // image (mergeRecord), as the unit's own procedure does. Only a key block that is not
    // the unit's (erased flash, no serial digits) stops the upgrade.
    if (withRecord && moduleBlocksValid(read, false)) {
        blocks_.keyBlock = read.keyBlock;
        blocks_.record = read.record;
        blocks_.haveModule = true;
        say("the module's record lacks its valid flag (0x55AA) and there is no backup of it; its key block names a "
            "serial, so the block is carried as read and the flag is set in the new image");
        return true;
    }
    return fail("the module's data block is not valid (its key block holds no serial digits) and there is no backup of "
                "it for serial " + serial_ + "; nothing was written");
}

// The backup of the carried blocks and the unit's pending mark, both on disk before
// anything is erased; false (and nothing may be erased) when either cannot be written.
bool Upgrade::saveBackup()
{
    if (serial_.empty()) return fail("the unit's serial is not known, so its blocks cannot be kept safe; nothing was written");
    DeviceBlocks merged = blocks_;
    DeviceBlocks old;
    std::string error;
    // Keep what an earlier unfinished run of this unit saved and this run could not read.
    if (loadBackup(backupFile(), &old, &error) && (!old.haveSerial || serialText(old.serial) == serial_)) {
        if (!merged.haveModule && old.haveModule) { merged.keyBlock = old.keyBlock; merged.record = old.record; merged.haveModule = true; }
        if (!merged.haveBase && old.haveBase) { merged.baseConfig = old.baseConfig; merged.haveBase = true; }
    }
    if (!cloudwend::saveBackup(backupFile(), merged, &error)) return fail("backup: " + error + "; nothing was erased");
    PendingMark mark;
    mark.serial = serial_;
    mark.port = r_.port;
    if (!writePendingMark(r_.workDir, mark, &error)) return fail("pending mark: " + error + "; nothing was erased");
    return true;
}

void Upgrade::setSerial(const std::string& serial)
{
    serial_ = serial;
    for (size_t i = 0; i < kSerialBytes && i < serial.size(); ++i) blocks_.serial[i] = static_cast<uint8_t>(serial[i] - '0');
    blocks_.haveSerial = serial.size() == kSerialBytes;
}

// A board in its bootloader whose serial cannot be read: the unfinished upgrade recorded
// for this port names the unit. Several that could fit (or only marks of other ports) are
// put to the user; nobody choosing stops the run with the candidates named.
bool Upgrade::moduleSilentBehindBase()
{
    // A module without a program (its upgrade cut after the erase) answers nothing, not even
    // the device-information request; the base in front of it still has its console. The
    // module is then completed through the base, the unit named by its unfinished upgrade.
    if (!twoBoard_ || !haveModule_) return false;
    if (!connectNormal() || !enterConsole()) return false;
    say("the module does not answer behind its base, whose console does (the module has no program: an unfinished "
        "upgrade)");
    if (serial_.size() == kSerialBytes) return true;
    return identifyFromMarks("module");
}

bool Upgrade::identifyFromMarks(const char* board)
{
    const std::vector<PendingMark> marks = listPendingMarks(r_.workDir);
    std::vector<PendingMark> here;
    for (const PendingMark& m : marks)
        if (m.port == r_.port) here.push_back(m);
    if (here.size() == 1) {
        setSerial(here[0].serial);
        say(std::string("the ") + board + " cannot tell its serial; the unfinished upgrade on " + r_.port + " was for " + serial_);
        return true;
    }
    const std::vector<PendingMark>& fit = here.empty() ? marks : here;
    if (fit.empty())
        return fail(std::string("the ") + board + "'s serial cannot be read (no serial digits), and no unfinished "
                    "upgrade is recorded for any unit: its blocks cannot be brought back; nothing was written");
    std::vector<QString> names;
    std::string list;
    for (const PendingMark& m : fit) {
        const std::string name = m.serial + (m.port.empty() ? std::string() : " (cut on " + m.port + ")");
        names.push_back(q(name));
        list += (list.empty() ? "" : ", ") + name;
    }
    const int chosen = port_.chooseUnit(q(std::string("Which unit is on ") + r_.port + "? Its " + board +
                                          " is in its bootloader and cannot tell its serial."),
                                        names);
    if (chosen < 0 || chosen >= static_cast<int>(fit.size()))
        return fail("the unit on " + r_.port + " cannot be identified; it may be " + list +
                    ". Nothing was written: run again on a terminal and choose the unit");
    setSerial(fit[static_cast<size_t>(chosen)].serial);
    say("the unit was chosen: " + serial_);
    return true;
}

// The base's serial as its flash still holds it (the serial at 0x7000, the digits in its
// configuration block); a reading is trusted when this tool knows the unit (a mark or a
// backup) or the configuration block is intact, otherwise the marks decide.
bool Upgrade::identifyBase(const Bytes& flash)
{
    std::vector<std::string> seen;
    for (size_t at : {kBaseSerialOffset, kBaseConfigBlockOffset + kBaseSerialInBlock}) {
        if (flash.size() < at + kSerialBytes || !serialDigitsValid(flash.data() + at)) continue;
        std::array<uint8_t, kSerialBytes> digits{};
        std::copy(flash.begin() + at, flash.begin() + at + kSerialBytes, digits.begin());
        seen.push_back(serialText(digits));
    }
    struct stat st;
    for (const std::string& s : seen) {
        if (::stat(pendingMarkPath(r_.workDir, s).c_str(), &st) == 0 || ::stat(backupPath(r_.workDir, s).c_str(), &st) == 0) {
            setSerial(s);
            say("the base's flash names the unit " + s);
            return true;
        }
    }
    const bool blockErased = flash.size() < kBaseConfigBlockOffset + kBaseConfigBlockBytes ||
                             std::all_of(flash.begin() + kBaseConfigBlockOffset,
                                         flash.begin() + kBaseConfigBlockOffset + kBaseConfigBlockBytes,
                                         [](uint8_t b) { return b == 0xFF; });
    if (!seen.empty() && !blockErased) {
        setSerial(seen.front());
        say("the base's flash names the unit " + serial_);
        return true;
    }
    return identifyFromMarks("base");
}

// The module's bootloader holds the line behind the base: the base takes it back on its
// frames 0x3D and 0x3C, after which its console answers again.
bool Upgrade::takeLineBackFromModule()
{
    if (!connectNormal()) return false;
    uint8_t status = 0;
    for (uint8_t statusCode : {uint8_t(0x3D), uint8_t(0x3C)}) {
        if (drv()->requestStatusByte(statusCode, status, 1000) != ResultOk) drv()->requestStatusByte(statusCode, status, 1000);
        pauses(port_, statusCode == 0x3D ? 35 : 20, 100);
    }
    drop();
    return true;
}

// The device information was not answered by a two-board unit: while its module sits in
// its bootloader (an upgrade of it was cut) the base passes those frames to it, and nothing
// answers them. The unit is named by the module's key block when it could be read, else by
// the unfinished upgrade recorded for this port (with its backup); its model and hardware
// version cannot be asked then and are taken from the request. False when nothing names it
// (the caller says the device does not answer) or the user named no unit (res_ says why).
bool Upgrade::nameUnitOfSilentModule(const std::string& keySerial)
{
    if (keySerial.empty()) {
        bool markHere = false;
        for (const PendingMark& m : listPendingMarks(r_.workDir)) markHere = markHere || m.port == r_.port;
        if (!markHere) return false;
    }
    say("the device information is not answered: the module sits in its bootloader behind the base (an unfinished "
        "upgrade); the base takes the line back and its console passes it to the module's bootloader again");
    if (!keySerial.empty()) {
        setSerial(keySerial);
        say("the module's key block names the unit " + serial_);
    } else if (!identifyFromMarks("module")) {
        return false;
    }
    say("the model code and hardware version cannot be asked while the module has no program: " + r_.model +
        " and the package names are taken as given");
    port_.upgradeLog(q(r_.model));
    port_.upgradeLog(q("SerialNumber: " + serial_));
    return true;
}

// A board answered the bootloader's init byte at the start: an upgrade of this unit was
// cut. The unit is identified by what can still be read, and completed by the flow of its
// topology: a two-board unit's module through the base (the record carried), a base from
// its backup, a single-board module with its key block.
bool Upgrade::recoverFromBootloader(const lumirak::boot::BootTarget& target)
{
    res_.recoveredFromBootloader = true;
    const bool isBase = target.device && target.device->flashEnd - target.device->flashStart <= kBaseFlashBytes;
    say(std::string("the ") + (isBase ? "base" : "module") +
        " answers its bootloader (an unfinished upgrade); completing it from the chosen package");
    port_.message(q("The lidar is still in its bootloader from an unfinished upgrade; the upgrade is completed now."));
    if (isBase) {
        if (!haveBase_) return fail("the base is in its bootloader: choose a base package (--base) to complete it");
        Bytes current;
        if (!readRange(firmware::kFlashStart, static_cast<uint32_t>(base_.opened.image.size()), &current, false))
            return powerCycle("the base's bootloader did not answer");
        if (!identifyBase(current)) return false;
        if (!flashBase(true, &current)) return false;
        haveBase_ = false;  // done
        if (!haveModule_ || stopHere("between the boards: the base was upgraded, the module was not written")) return true;
        const std::string known = serial_;
        if (!connectNormal() || (!readDeviceInfo() && (!res_.error.empty() || !moduleSilentBehindBase()))) {
            if (!res_.error.empty()) return false;
            return fail("the device does not answer after the base was flashed");
        }
        if (serial_ != known) say("the unit reports the serial " + serial_ + " (its base was completed as " + known + ")");
        return flashModuleTwoBoard();
    }
    if (!haveModule_) return fail("the module is in its bootloader: choose a module package (--module) to complete it");
    Bytes buffer;
    if (!readRange(kModuleDataAddress, kModuleDataBytes, &buffer, false)) return powerCycle("the module's bootloader did not answer");
    DeviceBlocks read;
    blocksFromModuleBuffer(buffer, &read);
    const bool keyReadable = serialDigitsValid(read.keyBlock.data() + kKeySerialOffset);
    std::array<uint8_t, kSerialBytes> keySerial{};
    std::copy(read.keyBlock.begin() + kKeySerialOffset, read.keyBlock.end(), keySerial.begin());
    if (keyReadable) say("the module's key block names the unit " + serialText(keySerial));
    if (twoBoard_) {
        // Behind a base the module is completed the two-board way, the record included:
        // the base takes the line back and its console names the unit.
        if (!takeLineBackFromModule() || !connectNormal())
            return powerCycle("the base did not take the line back from the module's bootloader");
        if (!readDeviceInfo()) {
            if (!res_.error.empty()) return false;
            if (!nameUnitOfSilentModule(keyReadable ? serialText(keySerial) : std::string())) {
                if (!res_.error.empty()) return false;
                return powerCycle("the base did not take the line back from the module's bootloader");
            }
        }
        if (keyReadable && serialText(keySerial) != serial_)
            say("the module's key block names " + serialText(keySerial) + ", the unit reports " + serial_);
        bool ok = true;
        if (haveBase_) ok = flashBase(false);
        if (ok) {
            t::pauseMs(1000);
            ok = flashModuleTwoBoard();
        }
        return ok;
    }
    if (keyReadable) setSerial(serialText(keySerial));
    else if (!identifyFromMarks("module")) return false;
    if (carriesModuleBlocks(UpgradeFlow::SingleBoardModule) && !moduleBlocks(buffer, false)) return false;
    return flashModuleSingle(true);
}

bool Upgrade::flashBase(bool alreadyInBootloader, const Bytes* alreadyRead)
{
    beginBoard('P', !alreadyInBootloader);
    say("初始化二级雷达");
    if (!alreadyInBootloader) {
        uint32_t baud = 0;
        bool jumped = false;
        for (int i = 0; i < 2 && !jumped; ++i) {
            if (!connectNormal()) break;
            pauses(port_, 4, 1000);
            jumped = jumpToBootloader(BootJump::Base, &baud);
            if (!jumped) say("初始化二级雷达失败.开启重试....");
        }
        if (!jumped) return powerCycle("the base did not enter its bootloader");
        say("初始化雷达成功");
        if (!connectBoot(baud)) return fail("cannot open the port for the base's bootloader");
        waitForBootloaderFirst(kBoardBootMs);
    }
    // The configuration block and the serial as the base holds them now.
    Bytes current;
    boardStep(0.15, 0.25);
    if (alreadyRead) current = *alreadyRead;
    else if (!readRange(firmware::kFlashStart, static_cast<uint32_t>(base_.opened.image.size()), &current, !alreadyInBootloader))
        return powerCycle("the base's bootloader did not answer");
    if (!base_.eraseAll()) {
        auto erased = [](const uint8_t* p) { return std::all_of(p, p + kBaseConfigBlockBytes, [](uint8_t b) { return b == 0xFF; }); };
        const bool erasedBlock = erased(current.data() + kBaseConfigBlockOffset);
        DeviceBlocks backup;
        std::string error;
        // Only this unit's own backup, and never an erased block from it.
        const bool haveBackup = !serial_.empty() && loadBackup(backupFile(), &backup, &error) && backup.haveBase &&
                                !erased(backup.baseConfig.data()) &&
                                (!backup.haveSerial || serialText(backup.serial) == serial_);
        if ((alreadyInBootloader || erasedBlock) && haveBackup) {
            blocks_.baseConfig = backup.baseConfig;
            res_.usedBackup = true;
            say("the base's configuration block is taken from the backup " + backupFile());
        } else if (erasedBlock) {
            return fail("the base's configuration block is erased and there is no backup of it for the unit " +
                        (serial_.empty() ? std::string("(serial unknown)") : serial_) + "; nothing was written");
        } else {
            std::copy(current.begin() + kBaseConfigBlockOffset, current.begin() + kBaseConfigBlockOffset + kBaseConfigBlockBytes,
                      blocks_.baseConfig.begin());
        }
        blocks_.haveBase = true;
    }
    Bytes image;
    if (!personalise(UpgradeFlow::TwoBoardBase, base_, &image, &res_.personalisedBase)) return false;
    if (Bytes(current.begin(), current.begin() + image.size()) == image) {
        say("the base already holds this firmware; not flashed again");
        res_.baseAlreadyCurrent = true;
        baseConfirmed_ = true;
        Bytes ignored;  // a one-word read that starts the program again
        firmware::FlashJob go;
        go.action = firmware::ActionRead;
        go.startAddress = firmware::kFlashStart;
        go.length = 4;
        go.destination = &ignored;
        go.startAfter = true;
        job(go, false, nullptr);
        return true;
    }
    if (!saveBackup()) return false;
    say("开始二级雷达升级....");
    Ladder questions = ladder();
    int dialogueFailures = 0;
    for (int attempt = 0; attempt < r_.maxAttempts; ++attempt) {
        if (writeImage(image, base_.eraseAll(), false)) {
            res_.baseFlashed = true;
            baseConfirmed_ = true;
            say("二级雷达升级完成!!!");
            port_.progress(1004, 1004);
            return true;
        }
        if (res_.stopped) return false;
        const int code = lastCode_;
        if (code != firmware::FlashConnectFailed && code != firmware::FlashReadEraseFailed &&
            code != firmware::FlashWriteFailed) {
            say("二级雷达升级失败, 雷达升级失败");
            port_.progress(1004, 1004);
            return false;
        }
        if (code == firmware::FlashConnectFailed && ++dialogueFailures > 3 && !questions.again(kInitQuestion)) break;
        // A bootloader that still answers takes the next attempt at once; a silent one
        // needs the power cycle the user is asked for below.
        if (!connectBoot(kBootBaud)) break;
        lumirak::boot::BootTarget target;
        if (drv()->bootConnect(target, true, kProbeMs) != ResultOk) break;
        say("初始化二级雷达失败.开启重试....");
    }
    port_.message(q("二级雷达升级失败， 请快速给雷达断电上电, 然后继续"));
    return powerCycle("二级雷达升级失败， 请快速给雷达断电上电, 然后继续");
}

bool Upgrade::flashModuleTwoBoard()
{
    beginBoard('M', true);
    port_.progress(0, 18);
    say("开始更新固件");
    uint32_t baud = 0;
    bool jumped = false;
    for (int i = 0; i < 2 && !jumped; ++i) jumped = connectNormal() && jumpToBootloader(BootJump::ModuleBehindBase, &baud);
    if (!jumped) {
        say("初始化失败");
        port_.message(q("初始化失败"));
        return powerCycle("初始化失败: the module did not enter its bootloader");
    }
    upgradeBaud_ = baud;
    port_.progress(1, 18);
    say("初始化中....");
    // The module restarts into its bootloader behind the base: the first job polls it.
    waitForBootloaderFirst(kModuleBehindBaseBootMs);
    port_.progress(18, 18);
    for (int attempt = 0; attempt < r_.maxAttempts; ++attempt) {
        if (!connectBoot(upgradeBaud_, kBootConnectQuestion)) return fail("cannot open the port for the module's bootloader");
        port_.progress(0, 7);
        say("开始一级雷达升级, 正在切换到升级模式");
        bool fatal = false;
        if (flashModuleSession(UpgradeFlow::TwoBoardModule, true, &fatal)) return true;
        if (fatal) return false;
        if (!moduleLadder(lastCode_)) return false;
    }
    say("一级雷达升级失败");
    return powerCycle("一级雷达升级失败");
}

// After a failed module job on a two-board unit: the base takes the line back from the
// module's bootloader (0x3D, 0x3C), its console is entered and 0x14 passes the line to the
// module's bootloader again for the next attempt. Every loop is bounded; false ends the
// run (res_ says why).
bool Upgrade::moduleLadder(int code)
{
    struct stat st;
    const bool present = ::stat(r_.port.c_str(), &st) == 0;
    if (present) {
        say("exit master:");
        std::string reply;
        if (drv() && drv()->isConnected() && drv()->bootBurst(reply, 5, kConsoleWaitMs) == ResultOk &&
            !cleanReply(reply).empty())
            say(cleanReply(reply));
        if (code == firmware::FlashConnectFailed) ++dialogueFailures_;
        if (code == firmware::FlashReadEraseFailed || code == firmware::FlashWriteFailed) ++writeFailures_;
    }
    drop();
    if (dialogueFailures_ >= 4 && !ladder().again(kInitQuestion)) return fail("初始化雷达失败");
    if (!present) {
        port_.message(q("雷达已经离线， 请迅速检测雷达"));
        return powerCycle("雷达已经离线， 请迅速检测雷达");
    }
    if (code != firmware::FlashConnectFailed && code != firmware::FlashReadEraseFailed &&
        code != firmware::FlashWriteFailed) {
        say("一级雷达升级失败");
        port_.message(q("雷达升级失败， 请检查软件权限和目录, 需断电雷达后再尝试"));
        return fail("雷达升级失败， 请检查软件权限和目录, 需断电雷达后再尝试");
    }
    if (writeFailures_ > 1) {
        port_.message(q(kPowerCycleText));
        return powerCycle(kPowerCycleText);
    }
    Ladder questions = ladder();
    for (;;) {
        if (!connectNormal("连接雷达失败, 请快速检查雷达连接, 然后继续")) return powerCycle("连接雷达失败");
        uint8_t status = 0;
        for (uint8_t statusCode : {uint8_t(0x3D), uint8_t(0x3C)}) {
            if (drv()->requestStatusByte(statusCode, status, 1000) != ResultOk)
                drv()->requestStatusByte(statusCode, status, 1000);
            pauses(port_, statusCode == 0x3D ? 35 : 20, 100);
        }
        if (enterConsole()) break;
        say(" master debug:");
        drop();
        if (!questions.again(kInitQuestion)) return powerCycle("初始化雷达失败");
    }
    std::string reply;
    if (drv()->requestConsoleText(0x14, reply, 5, kConsoleWaitMs) == ResultOk) say(cleanReply(reply));
    t::pauseMs(100);
    drop();
    return true;
}

// The module's data block and the new image in one bootloader session: read (when the
// package carries anything), back up, write. `sendInit`: the bootloader has not been
// synchronised in this session yet. *fatal: retrying cannot help.
bool Upgrade::flashModuleSession(UpgradeFlow flow, bool sendInit, bool* fatal)
{
    *fatal = false;
    // A retry in the same run keeps the block read before the first write.
    if (carriesModuleBlocks(flow) && !blocks_.haveModule) {
        say("正在获取配置.....");
        boardStep(0.15, 0.25);
        Bytes buffer;
        if (!readRange(kModuleDataAddress, kModuleDataBytes, &buffer, sendInit)) return false;
        sendInit = false;
        if (!moduleBlocks(buffer, flow == UpgradeFlow::TwoBoardModule)) {
            *fatal = true;
            return false;
        }
        listKeyValues(flow == UpgradeFlow::TwoBoardModule);
    }
    Bytes image;
    if (!personalise(flow, module_, &image, &res_.personalisedModule)) {
        *fatal = true;
        return false;
    }
    if (!saveBackup()) {
        *fatal = true;
        return false;
    }
    if (!writeImage(image, module_.eraseAll(), sendInit)) {
        *fatal = res_.stopped;
        return false;
    }
    res_.moduleFlashed = true;
    moduleConfirmed_ = true;
    return true;
}

// The module's key values as read: in the log view and, the serial and coefficients, in
// the upgrade log.
void Upgrade::listKeyValues(bool withRecord)
{
    auto f32 = [](const uint8_t* p) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto u16 = [](const uint8_t* p) { return unsigned(p[0] | p[1] << 8); };
    auto u32 = [](const uint8_t* p) { return unsigned(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24); };
    const uint8_t* key = blocks_.keyBlock.data();
    const uint8_t* rec = blocks_.record.data();
    std::array<uint8_t, kSerialBytes> digits{};
    std::copy(blocks_.keyBlock.begin() + kKeySerialOffset, blocks_.keyBlock.end(), digits.begin());
    const std::string serial = serialText(digits);
    say("Key Values:");
    for (int i = 0; i < 3; ++i) say(QString::number(f32(key + 4 * i), 'g', 6).toStdString());
    say(serial);
    port_.upgradeLog(q("Key Values:"));
    port_.upgradeLog(q(serial));
    for (int i = 0; i < 3; ++i) port_.upgradeLog(QString::asprintf("%f", double(f32(key + 4 * i))));
    if (withRecord) {
        say(QString::number(f32(rec + 0x20), 'g', 6).toStdString());
        port_.upgradeLog(QString::asprintf("%f", double(f32(rec + 0x20))));
        for (size_t at : {0x14, 0x16, 0x18, 0x2A, 0x2C, 0x2E, 0x32}) say(std::to_string(u16(rec + at)));
        for (size_t at : {0x34, 0x38, 0x3C, 0x40}) say(std::to_string(u32(rec + at)));
        say("0x" + QString::number(u16(rec + 0x48), 16).toStdString());
    }
    say(withRecord ? "END Key Values" : "Key Values");
}

bool Upgrade::flashModuleSingle(bool alreadyInBootloader)
{
    beginBoard('M', !alreadyInBootloader);
    say("开始升级");
    for (int attempt = 0; attempt < r_.maxAttempts; ++attempt) {
        lumirak::boot::BootTarget target;
        bool synced = false;
        if ((attempt == 0 && alreadyInBootloader) || (attempt > 0 && probeBootloader(&target))) {
            synced = true;
        } else {
            uint32_t baud = 0;
            if (!connectNormal() || !jumpToBootloader(BootJump::SingleModule, &baud)) {
                say("初始化雷达失败.开启重试....");
                if (attempt + 1 < r_.maxAttempts) continue;
                return powerCycle("雷达升级失败: the module did not enter its bootloader");
            }
            say("初始化雷达成功");
            if (!connectBoot(baud)) return fail("cannot open the port for the module's bootloader");
            waitForBootloaderFirst(kBoardBootMs);
        }
        say("正在切换到升级模式.....");
        bool fatal = false;
        if (flashModuleSession(UpgradeFlow::SingleBoardModule, !synced, &fatal)) return true;
        if (fatal) return false;
        if (lastCode_ != firmware::FlashConnectFailed && lastCode_ != firmware::FlashReadEraseFailed &&
            lastCode_ != firmware::FlashWriteFailed) {
            say("雷达升级失败");
            return false;
        }
    }
    port_.message(q("雷达升级失败， 请快速给雷达断电上电, 然后继续"));
    return powerCycle("雷达升级失败， 请快速给雷达断电上电, 然后继续");
}

// A Z7V module may talk at another rate after its upgrade: its start-up text names it. The
// console is entered at that rate; the motor-control report is read until it stops
// answering or reports 0 (bounded: a module that keeps reporting 1 does not hold the run).
bool Upgrade::followStartupBaud()
{
    if (!connectNormal()) return false;
    std::string text;
    drv()->requestConsoleText(0x40, text, 220, kConsoleWaitMs);  // the first start-up text is discarded
    text.clear();
    if (drv()->requestConsoleText(0x40, text, 220, kConsoleWaitMs) != ResultOk) {
        text.clear();
        drv()->requestConsoleText(0x40, text, 220, kConsoleWaitMs);
    }
    lineBaud_ = static_cast<uint32_t>(startupBaudFromText(text, static_cast<int>(r_.baud)));
    say("UART_BaudRate is " + std::to_string(lineBaud_));
    if (!connectNormal("检查配置连接异常, 开启重试...")) return false;
    drv()->stopScanning();
    const bool entered = enterConsole();
    if (entered) {
        constexpr int kMaxMotorReports = 20;
        bool off = false;
        int reports = 0;
        for (; reports < kMaxMotorReports && !off; ++reports) {
            std::string reply;
            if (drv()->requestConsoleText(0xFC, reply, 38, kConsoleWaitMs) != ResultOk) break;
            for (const std::string& piece : lumirak::console::splitDump(reply)) {
                std::string key, value;
                if (!lumirak::console::splitKeyValue(lumirak::console::cleanPiece(piece), &key, &value)) continue;
                if (key.size() >= 22 && key.compare(key.size() - 22, 22, "Val_MotorActionCtl_Use") == 0 && value == "0")
                    off = true;
            }
        }
        if (off) {
            say("检查配置成功");
            std::string reply;
            if (drv()->requestConsoleText(0xD5, reply, 20, kConsoleWaitMs) != ResultOk)
                drv()->requestConsoleText(0xD5, reply, 20, kConsoleWaitMs);
            if (!reply.empty()) port_.debugLog(q(cleanReply(reply)));
        } else if (reports == kMaxMotorReports) {
            say("the motor-control report still answered after " + std::to_string(reports) + " requests; not asked again");
        }
        drv()->resetDevice();
    }
    drop();
    say(entered ? "雷达升级成功!!!" : "雷达升级失败");
    return entered;
}

bool Upgrade::verify()
{
    port_.span(kBoardsTo, kVerifyTo);
    say("正在校验中.....");
    if (!twoBoard_ && lumirak::models::needsRateFollowUp(r_.model) && !followStartupBaud())
        return fail("雷达升级失败: the console was not reached at the module's new rate");
    Ladder questions = ladder();
    bool stored = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt) {
            say("校验失败, 开启重试...");
            if (!questions.again("校验失败,重新上电雷达, 是否继续?")) break;
            t::pauseMs(1000);
        }
        if (!connectNormal(nullptr)) continue;
        drv()->stopScanning();
        lumirak::DeviceInfo info;
        if (drv()->requestDeviceInfo(info, 1000) != ResultOk) continue;
        // The base may still pass the line to the module after its job: switch that off.
        if (twoBoard_) {
            for (int i = 0; i < 2; ++i) {
                uint8_t status = 1;
                if (drv()->requestStatusByte(0x11, status, kConsoleWaitMs) != ResultOk || status == 0) break;
            }
        }
        if (haveModule_) {
            const int major = info.firmware_version >> 8, minor = info.firmware_version & 0xFF;
            if (major != module_.name->major || minor != module_.name->minor)
                return fail("not verified: after flashing the device reports firmware " + std::to_string(major) +
                            "." + std::to_string(minor) + ", the package's name says " +
                            std::to_string(module_.name->major) + "." + std::to_string(module_.name->minor));
        }
        if (!twoBoard_ && !lumirak::models::needsRateFollowUp(r_.model) && !stored) {
            stored = true;
            storeModule();
            if (!connectNormal(nullptr)) continue;
            drv()->stopScanning();
        }
        if (drv()->startScanning(false, 2000) != ResultOk) continue;
        std::vector<node_info> nodes(8192);
        size_t count = nodes.size();
        const int rc = drv()->fetchScan(nodes.data(), count, 5000);
        drv()->stopScanning();
        if (rc == ResultOk && count > 0) {
            say("校验成功");
            say(twoBoard_ ? "升级雷达成功" : "雷达升级成功!!!");
            return true;
        }
    }
    return fail("校验失败: the device did not answer or scan after the upgrade");
}

UpgradeResult Upgrade::run()
{
    port_.span(0, kBoardsFrom);
    if (!checkRequest()) return res_;
    boardsPlanned_ = twoBoard_ ? std::max(1, int(haveBase_) + int(haveModule_)) : 1;
    port_.message(q("升级过程中， 如果没有提示断电， 请勿断电"));
    if (stopHere("before the lidar was touched")) {
        res_.resumedAfterStop = resumeAfterStop();
        return finish();
    }
    // A board left in its bootloader by a cut upgrade answers the init byte, not the console.
    lumirak::boot::BootTarget target;
    bool ok = false;
    if (probeBootloader(&target)) {
        ok = recoverFromBootloader(target);
    } else {
        if (!connectNormal()) {
            fail("cannot open " + r_.port);
            return res_;
        }
        bool moduleSilent = false;
        if (!readDeviceInfo()) {
            // A two-board unit whose module sits in its bootloader: the base passes the device
            // information to it, and a bootloader answers nothing.
            moduleSilent = res_.error.empty() && twoBoard_ && haveModule_ &&
                           (nameUnitOfSilentModule("") || (res_.error.empty() && moduleSilentBehindBase()));
            if (!moduleSilent) {
                if (res_.error.empty()) powerCycle("the device does not answer");
                return res_;
            }
            if (!takeLineBackFromModule()) {
                fail("cannot open " + r_.port);
                return res_;
            }
        }
        if (twoBoard_) {
            ok = true;
            if (haveBase_) ok = flashBase(false);
            if (ok && haveModule_ && haveBase_ && stopHere("between the boards: the base was upgraded, the module was not written"))
                ok = false;
            else if (ok && haveModule_)
                ok = flashModuleTwoBoard();
        } else {
            ok = flashModuleSingle(false);
        }
    }
    if (ok) res_.verified = verify();
    // A stopped run leaves the unit in its program, scanning as before.
    if (res_.stopped) res_.resumedAfterStop = resumeAfterStop();
    return finish();
}

UpgradeResult Upgrade::finish()
{
    if (res_.verified) port_.reach(1000);
    drop();
    port_.message(q(res_.verified ? "升级雷达成功" : res_.stopped ? "升级已停止" : "升级雷达失败"));
    if (res_.verified || (res_.stopped && res_.resumedAfterStop)) {
        // Verified, and the carried blocks were read back from the boards: the backup has
        // served. One that holds blocks this run did not put back stays.
        if (!serial_.empty()) {
            DeviceBlocks backup;
            std::string error;
            const bool held = loadBackup(backupFile(), &backup, &error);
            if (held && ((backup.haveModule && !moduleConfirmed_) || (backup.haveBase && !baseConfirmed_)))
                say("the backup " + backupFile() + " is kept: it holds blocks of a board this run did not write");
            else
                removeFileDurably(backupFile());
            removePendingMark(r_.workDir, serial_);
        }
        if (res_.verified) res_.error.clear();
    }
    return res_;
}

void Upgrade::removeCopies()
{
    for (const std::string* copy : {&res_.personalisedModule, &res_.personalisedBase})
        if (!copy->empty()) removeFileDurably(*copy);
}

}  // namespace

UpgradeResult runUpgrade(UpgradePort& port, const UpgradeRequest& request)
{
    OverallProgressPort overall(port);
    Upgrade u(overall, request);
    UpgradeResult result = u.run();
    u.removeCopies();
    return result;
}

int startupBaudFromText(const std::string& text, int fallback)
{
    static const std::string kMark = "UART_BaudRate is";
    size_t at = text.find(kMark);
    if (at == std::string::npos) return fallback;
    at += kMark.size();
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = at;
    while (end < text.size() && end - at < 8 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at) return fallback;
    const long rate = std::stol(text.substr(at, end - at));
    return rate >= 1200 && rate <= 4000000 ? static_cast<int>(rate) : fallback;
}

bool upgradeRefusedUsbPort(const std::string& port, std::string* why, const std::string& sysfsRoot)
{
    char resolved[PATH_MAX];
    if (!::realpath(port.c_str(), resolved)) return false;
    std::string name = resolved;
    name = name.substr(name.find_last_of('/') + 1);
    // /sys/class/tty/NAME/device is the interface; the USB device with its IDs sits above it.
    char device[PATH_MAX];
    if (!::realpath((sysfsRoot + "/class/tty/" + name + "/device").c_str(), device)) return false;
    std::string dir = device;
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        std::ifstream vendor(dir + "/idVendor"), product(dir + "/idProduct");
        std::string v, p;
        if (vendor >> v && product >> p) {
            if (v == "0483" && p == "5740") {
                if (why) *why = "USB " + v + ":" + p;
                return true;
            }
            return false;
        }
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return false;
}

bool upgradeRefusedOnPort(const std::string& model, const std::string& port, std::string* why,
                          const std::string& sysfsRoot)
{
    return lumirak::models::hasOwnUsbBridge(model) && upgradeRefusedUsbPort(port, why, sysfsRoot);
}

int upgradeBaudFromReply(const std::string& reply, int* matchedAt)
{
    // The base's answer holds more than one line with an "=" (its pass-through state comes
    // before the rate): the rate is the number after the last "=" of the whole answer, and
    // the match starts where that number's line starts. A pattern search stops at the first
    // line with an "=" and digits.
    if (matchedAt) *matchedAt = -1;
    for (size_t pos = reply.size(); pos > 0;) {
        const size_t eq = reply.rfind('=', pos - 1);
        if (eq == std::string::npos) break;
        size_t end = eq + 1;
        while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9') ++end;
        if (end > eq + 1) {
            const size_t lineStart = reply.find_last_of("\r\n", eq);
            if (matchedAt) *matchedAt = lineStart == std::string::npos ? 0 : static_cast<int>(lineStart + 1);
            // Too many digits for a rate is no rate.
            if (end - eq - 1 > 9) return 115200;
            return standardOr115200(std::stol(reply.substr(eq + 1, end - eq - 1)));
        }
        pos = eq;
    }
    return 115200;
}

}  // namespace cloudwend
