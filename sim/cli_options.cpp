/*
 * Turns the command line into a filled CliOptions, using one table that serves the parser, the
 * help text and the list of option forms. parseCliOptions looks each option up there and hands its
 * value to the setter of that entry, which checks it and writes it through a shared Parsing into
 * the options or the simulator's config. Setters run in command-line order, so a repeated
 * single-valued option ends with its last value. Rules that involve several options are checked
 * after the last argument. A failure stops the parsing with a message and can leave the options
 * partly filled.
 */
#include "cli_options.h"
#include "strict_mode.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace lidarsim {
namespace {

// The whole text must be a number: strtod stops at the first character it can't use, so "12mm"
// leaves end on the m and is refused. An empty text, infinity and NaN are refused too. The target
// is written even on failure, so callers pass a local variable and copy it once they have accepted
// it.
bool toDouble(const std::string& text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(*out);
}

bool toLong(const std::string& text, long min, long max, long* out)
{
    char* end = nullptr;
    *out = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && end && *end == '\0' && *out >= min && *out <= max;
}

bool toList(const std::string& text, size_t count, std::vector<double>* out)
{
    std::istringstream in(text);
    std::string item;
    out->clear();
    while (std::getline(in, item, ',')) {
        double v;
        if (!toDouble(item, &v)) return false;
        out->push_back(v);
    }
    return out->size() == count;
}

// Frequencies are kept in hundredths of a hertz, so 10.0 becomes 1000. Rounding matters: 8.2 * 100
// comes out just below 820 in binary floating point, and plain truncation would store 819.
bool centiHz(const std::string& text, uint32_t* out)
{
    double hz;
    if (!toDouble(text, &hz) || hz <= 0 || hz > 100) return false;
    *out = static_cast<uint32_t>(std::lround(hz * 100));
    return true;
}

// What a setter works on: the options being filled, and what one option leaves for the next.
struct Parsing {
    // Both references point into the caller's options, c being the config inside out. A setter's
    // change is therefore in place at once, with no copying back at the end.
    CliOptions& out;
    SimConfig& c;
    bool pillarsCleared = false;  // the first --pillar replaces the default pillars
    std::string error;            // a setter's own message; empty means "bad value for OPT: VALUE"
};

// Applies the option's value (empty for a flag); false when the value is not accepted.
using Setter = bool (*)(Parsing& p, const std::string& value);

// One row of the option table. The parser takes the following argument as a value only if argument
// is set, so that field decides the syntax as well as the help. set is a plain function pointer,
// which is why the lambdas in the table capture nothing and reach their target through Parsing.
struct CliOption {
    const char* heading;   // the help section that starts with this option, or nullptr
    const char* name;
    const char* argument;  // the value's form in the help, nullptr for a flag
    const char* help;      // one or more lines, separated by '\n'
    Setter set;
};

// Rates of the fault injector: a share between 0 and 1.
bool setRate(const std::string& v, double* rate)
{
    double x = 0;
    if (!toDouble(v, &x) || x < 0 || x > 1) return false;
    *rate = x;
    return true;
}

// Zero is accepted and there is no upper limit. As with the other setters for numbers, the target
// keeps its former value when the text is refused.
bool setRange(const std::string& v, double* mm)
{
    double x = 0;
    if (!toDouble(v, &x) || x < 0) return false;
    *mm = x;
    return true;
}

template <typename T>
bool setBounded(const std::string& v, long min, long max, T* target)
{
    long n = 0;
    if (!toLong(v, min, max, &n)) return false;
    *target = static_cast<T>(n);
    return true;
}

bool setStateDir(Parsing& p, const std::string& v)
{
    SimConfig& c = p.c;
    c.stateDir = v;
    if (c.stateDir.empty()) return false;
    struct stat st;
    // A path that doesn't exist yet is accepted; only an existing one that is no directory is
    // refused. stat follows symbolic links, so a link to a directory will do. This case sets its
    // own message because the value is well formed and the general "bad value" text would not tell
    // the user what is wrong.
    if (::stat(c.stateDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        p.error = "--state-dir " + c.stateDir + " is not a directory";
        return false;
    }
    c.console.stateDir = c.stateDir;  // stored parameters live beside the flash images
    return true;
}

// Splits KIND=ARG at the first equals sign. Each kind sets its own field, so repeated options with
// different kinds add up, while the same kind given again replaces its numbers. A kind that needs
// a number fails without one because toLong refuses an empty text, and the plain kinds fail if an
// argument follows.
bool setBootFault(Parsing& p, const std::string& v)
{
    const size_t eq = v.find('=');
    const std::string kind = v.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : v.substr(eq + 1);
    BootFaults& f = p.c.boot.faults;
    long n = 0;
    // A missing second number means one refused frame: nack-write=3 refuses frame 3, and
    // nack-write=3,2 refuses frames 3 and 4. Since times starts at 1 here, a later nack-write=5
    // also takes back an earlier, larger count.
    long times = 1;
    const size_t comma = arg.find(',');
    // With no comma, substr(0, npos) is the whole argument. The test for npos has to come before
    // comma + 1 is used, since npos + 1 wraps to 0 and would read the first number again as the
    // second.
    if (kind == "nack-write" && toLong(arg.substr(0, comma), 1, 1000000, &n) &&
        (comma == std::string::npos || toLong(arg.substr(comma + 1), 1, 1000000, &times))) {
        f.nackWriteNumber = static_cast<int>(n);
        f.nackWriteCount = static_cast<int>(times);
    }
    else if (kind == "nack-read" && toLong(arg, 1, 1000000, &n)) f.nackReadNumber = static_cast<int>(n);
    else if (kind == "silent-after" && toLong(arg, 1, 100000000, &n)) f.silentAfterBytes = static_cast<int>(n);
    else if (kind == "no-init" && arg.empty()) f.ignoreInit = true;
    else if (kind == "garbage" && arg.empty()) f.garbageReplies = true;
    else if (kind == "nack-all" && arg.empty()) f.nackEverything = true;
    else if (kind == "busy" && arg.empty()) f.busyOnWrite = true;
    else if (kind == "erase-ignored" && arg.empty()) f.eraseIgnored = true;
    else return false;
    return true;
}

bool setTcp(Parsing& p, const std::string& v)
{
    if (!setBounded(v, 0, 65535, &p.out.tcpPort)) return false;
    // A separate flag is needed because 0 is a valid port here, so the port number can't tell
    // whether TCP was asked for.
    p.out.tcp = true;
    return true;
}

// Names are tried first, and a negative code means the name is unknown. Only then is the text read
// as a number from 0 to 255, which allows a model code that has no name.
bool setModel(Parsing& p, const std::string& v)
{
    long n = 0;
    int code = modelCodeByName(v);
    if (code < 0 && toLong(v, 0, 255, &n)) code = static_cast<int>(n);
    if (code < 0) return false;
    p.c.modelCode = static_cast<uint8_t>(code);
    return true;
}

// The parts on either side of the first dot are two separate integers, not a decimal fraction:
// 2.40 is stored as 2 * 256 + 40 = 552, and 2.4 is a different version with minor 4. A second dot
// makes the minor part unreadable and the value is refused.
bool setFirmware(Parsing& p, const std::string& v)
{
    const size_t dot = v.find('.');
    long major = 0, minor = 0;
    if (dot == std::string::npos || !toLong(v.substr(0, dot), 0, 255, &major) ||
        !toLong(v.substr(dot + 1), 0, 255, &minor))
        return false;
    p.c.firmware = static_cast<uint16_t>(major << 8 | minor);
    return true;
}

// Same format and packing as setFirmware, but for the version of an image to be written: the
// running device's configured firmware is not touched.
bool parseVersion(const std::string& v, uint16_t* out)
{
    const size_t dot = v.find('.');
    long major = 0, minor = 0;
    if (dot == std::string::npos || !toLong(v.substr(0, dot), 0, 255, &major) ||
        !toLong(v.substr(dot + 1), 0, 255, &minor))
        return false;
    *out = static_cast<uint16_t>(major << 8 | minor);
    return true;
}

// The bytes hold the digit values, not their characters: '7' is stored as 7. Length and digits are
// checked before the first byte is written, so a refused serial changes nothing.
bool setSerial(Parsing& p, const std::string& v)
{
    if (v.size() != 16 || v.find_first_not_of("0123456789") != std::string::npos) return false;
    for (size_t k = 0; k < 16; ++k) p.c.serial[k] = static_cast<uint8_t>(v[k] - '0');
    return true;
}

// Without a colon the error code becomes 0, even if an earlier --health had set one. With 2:0x10
// the status is 2 and the code 16. Both parts must be readable before either is stored.
bool setHealth(Parsing& p, const std::string& v)
{
    const size_t colon = v.find(':');
    long status = 0, code = 0;
    if (!toLong(v.substr(0, colon), 0, 255, &status) ||
        (colon != std::string::npos && !toLong(v.substr(colon + 1), 0, 65535, &code)))
        return false;
    p.c.healthStatus = static_cast<uint8_t>(status);
    p.c.healthErrorCode = static_cast<uint16_t>(code);
    return true;
}

bool setDistanceWord(Parsing& p, const std::string& v)
{
    DistanceWord& w = p.c.distanceWord;
    if (v == "auto") w = DistanceWord::Auto;
    else if (v == "quarter") w = DistanceWord::Quarter;
    else if (v == "half") w = DistanceWord::Half;
    else if (v == "whole") w = DistanceWord::Whole;
    else return false;
    return true;
}

// CW[,CCW]: the module's stored zero-correction indices in quarter degrees.
bool setCorrectionIndex(Parsing& p, const std::string& v)
{
    const size_t comma = v.find(',');
    long cw = 0, ccw = 0;
    if (!toLong(v.substr(0, comma), -3600, 3600, &cw)) return false;
    if (comma != std::string::npos && !toLong(v.substr(comma + 1), -3600, 3600, &ccw)) return false;
    // Both numbers have been parsed by now, so a bad second one leaves the first unstored. A
    // single number serves both directions: -8 turns each by -2 degrees, while -6,10 means -1.5
    // and 2.5 degrees.
    p.c.console.correctionIndexCw = cw;
    p.c.console.correctionIndexCcw = comma == std::string::npos ? cw : ccw;
    return true;
}

// The order is front, left, back, right, counter-clockwise seen from above. Each wall must lie at
// a distance above 0. The length check in toList comes first in the condition and guards the
// indexing after it.
bool setRoom(Parsing& p, const std::string& v)
{
    std::vector<double> list;
    if (!toList(v, 4, &list) || list[0] <= 0 || list[1] <= 0 || list[2] <= 0 || list[3] <= 0) return false;
    SceneConfig& s = p.c.scene;
    s.frontWallMm = list[0];
    s.leftWallMm = list[1];
    s.backWallMm = list[2];
    s.rightWallMm = list[3];
    return true;
}

// The centre may lie on any side, so x and y can be negative, but the radius must be above 0. The
// first accepted pillar removes the default ones and later ones are added to it: two --pillar
// options give a scene with exactly two pillars. A refused value leaves the defaults in place.
bool setPillar(Parsing& p, const std::string& v)
{
    std::vector<double> list;
    if (!toList(v, 3, &list) || list[2] <= 0) return false;
    if (!p.pillarsCleared) p.c.scene.pillars.clear();
    p.pillarsCleared = true;
    p.c.scene.pillars.push_back({list[0], list[1], list[2]});
    return true;
}

bool setMalformed(Parsing& p, const std::string& v)
{
    if (v == "type") p.c.faults.malformed = MalformedReply::WrongType;
    else if (v == "length") p.c.faults.malformed = MalformedReply::WrongLength;
    else return false;
    return true;
}

bool setBoards(Parsing& p, const std::string& v)
{
    if (v == "one") p.c.console.boards = BoardLayout::One;
    else if (v == "two") p.c.console.boards = BoardLayout::Two;
    else return false;
    return true;
}

// Sets the board and the request together, so the board's value alone doesn't say whether a
// bootloader start was asked for.
bool setBootloader(Parsing& p, const std::string& v)
{
    if (v == "module") p.out.bootBoard = Board::Module;
    else if (v == "base") p.out.bootBoard = Board::Base;
    else return false;
    p.out.bootloader = true;
    return true;
}

// The digits are hexadecimal with or without the prefix. toLong would read a bare 43 as decimal,
// which is 0x2B, so the accepted spellings are compared as text.
bool setBootErase(Parsing& p, const std::string& v)
{
    if (v == "43" || v == "0x43") p.c.boot.eraseCommand = 0x43;
    else if (v == "44" || v == "0x44") p.c.boot.eraseCommand = 0x44;
    else return false;
    return true;
}

// Codes are collected, one per option, so giving the option twice makes both codes answer with the
// error. The number may be written as 0x39 or 57.
bool setCmdError(Parsing& p, const std::string& v)
{
    long n = 0;
    if (!toLong(v, 0, 255, &n)) return false;
    p.c.console.faults.cmdError.push_back(static_cast<uint8_t>(n));
    return true;
}

// Voltage readings in millivolts, each 1..60000.
bool setReadings(Parsing& p, const std::string& v)
{
    std::istringstream in(v);
    std::string item;
    std::vector<int> mv;
    while (std::getline(in, item, ',')) {
        long n = 0;
        if (!toLong(item, 1, 60000, &n)) return false;
        mv.push_back(static_cast<int>(n));
    }
    if (mv.empty()) return false;
    // The new list replaces an earlier one as a whole, and only after its last item was accepted.
    // An empty list is refused above, so a list stored here has at least one reading.
    p.c.console.texts.readingsMv = mv;
    return true;
}

// The one list of options: the parser looks names up here and the help text is printed from it.
const CliOption kOptions[] = {
    {"Transports", "--pty", "PATH", "symlink to the pty slave (open it like /dev/ttyUSB0)",
     [](Parsing& p, const std::string& v) { p.out.ptyLink = v; return true; }},
    {nullptr, "--tcp", "PORT", "listen on 127.0.0.1:PORT (0 = any free port), one client at a time", setTcp},

    {"Replay", "--replay", "FILE.lrec",
     "play a recording (cloudwend-cli record) whenever the host starts\n"
     "measuring; the device answers as the recorded model",
     [](Parsing& p, const std::string& v) { p.out.replayPath = v; return true; }},
    {nullptr, "--loop", nullptr, "start the recording over after its end",
     [](Parsing& p, const std::string&) { return p.out.replayLoop = true; }},

    {"Device", "--model", "NAME|CODE", "K7 (default), K8, VK40, H7Max, ... or a model code", setModel},
    {nullptr, "--firmware", "MAJOR.MINOR", "firmware version (default 2.40)", setFirmware},
    {nullptr, "--hardware", "N", "hardware version (default 1)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 255, &p.c.hardware); }},
    {nullptr, "--serial", "DIGITS", "16 digits 0-9, one serial byte each", setSerial},
    {nullptr, "--health", "STATUS[:CODE]", "health status (0 good, 2 internal error) and error code", setHealth},
    {nullptr, "--frequency", "HZ", "scan frequency (default 10.0)",
     [](Parsing& p, const std::string& v) { return centiHz(v, &p.c.frequencyCentiHz); }},
    {nullptr, "--min-frequency", "HZ", "lower limit of the frequency steps (default 5.0)",
     [](Parsing& p, const std::string& v) { return centiHz(v, &p.c.minFrequencyCentiHz); }},
    {nullptr, "--max-frequency", "HZ", "upper limit of the frequency steps (default 12.0)",
     [](Parsing& p, const std::string& v) { return centiHz(v, &p.c.maxFrequencyCentiHz); }},
    {nullptr, "--rate-code", "N", "sample-rate code, index into the model's rate list",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 3, &p.c.sampleRateCode); }},
    {nullptr, "--stream-rate", "N",
     "stream N samples per second whatever the model's rate table says\n"
     "(the rate code is still reported as set; default: the table's rate)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 100, 100000, &p.c.streamRate); }},
    {nullptr, "--intensity", nullptr, "3-byte samples with an intensity byte",
     [](Parsing& p, const std::string&) { return p.c.intensity = true; }},
    {nullptr, "--distance-word", "KIND", "auto (default), quarter, half or whole", setDistanceWord},
    {nullptr, "--zero-offset", "DEG", "mounting rotation: the head's angle 0 looks at room bearing DEG",
     [](Parsing& p, const std::string& v) {
         double x = 0;
         // Half a turn in either direction reaches every bearing, so larger values are refused
         // rather than wrapped. Both -180 and 180 are accepted.
         if (!toDouble(v, &x) || std::fabs(x) > 180) return false;
         p.c.zeroOffsetDeg = x;
         return true;
     }},
    {nullptr, "--correction-index", "CW[,CCW]",
     "stored zero-correction indices (0.25 degree units) of the two\n"
     "motor directions; 0x93 reports the running direction's one, and\n"
     "models that are not host-corrected turn their angles by it",
     setCorrectionIndex},
    {nullptr, "--threshold-stage-ms", "MS", "a threshold adjustment stage ends after MS (default 1500)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 600000, &p.c.thresholdStageMs); }},
    {nullptr, "--motor-ccw", nullptr, "motor direction counter-clockwise",
     [](Parsing& p, const std::string&) {
         p.c.motorDirection = 1;
         return true;
     }},
    {nullptr, "--heartbeat-protection", nullptr, "start with power-off protection on (needs heartbeats)",
     [](Parsing& p, const std::string&) { return p.c.heartbeatProtection = true; }},
    {nullptr, "--stream-on-start", nullptr, "stream from power-up without any command (single-channel)",
     [](Parsing& p, const std::string&) { return p.c.streamOnStart = true; }},
    {nullptr, "--samples-per-packet", "N", "samples of an ordinary packet (default 40)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1, 255, &p.c.samplesPerPacket); }},
    {nullptr, "--baud", "RATE",
     "the device's line rate on the pty: a host at another rate gets\n"
     "no answer and sees a stream as garbage (default: any rate works)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1, 100000000, &p.c.lineBaud); }},
    {nullptr, "--strict-line", nullptr,
     "the UART checks the host's framing: a bootloader hears only its\n"
     "own rate at 8E1 (not --baud), the program only 8N1; on a\n"
     "mismatch nothing is answered",
     [](Parsing& p, const std::string&) { return p.c.strictLine = true; }},
    {nullptr, "--startup-ms", "N",
     "a restarted board (0x40, GO, power-up) ignores input for N ms,\n"
     "then sends its start-up text unasked (default 0: the text comes\n"
     "with the reply to 0x40; deaf for the longer of this and --boot-ms)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 600000, &p.c.startupMs); }},
    {nullptr, "--strict", nullptr,
     "every strictness at a real unit's values: --strict-line,\n"
     "--startup-ms 2000, --strict-console, --answer-each-f0,\n"
     "--dump-key-after 850, --enter-delay-ms 300, --quit-marker UUUU,\n"
     "--load-ramp 8, --reply-extra-line, --alias AngleAdj,\n"
     "--stop-tail-ms 50, --spin-up-ms 2000, --step-reply-delay-ms 100,\n"
     "--frequency-jitter 2 (not --line-model, the faults or the canned\n"
     "readings; a value set by another option stands)",
     [](Parsing& p, const std::string&) {
         // Runs at the option's place on the command line, so setters of options further right
         // write their fields after it.
         applyStrict(p.c);
         return true;
     }},

    {"Motor", "--spin-up-ms", "MS",
     "the motor needs MS (times --time-scale) to reach its frequency from\n"
     "rest: at power-up, a restart, every scan start and, after coasting\n"
     "to a stop in MS/2, a direction change; revolutions meanwhile are\n"
     "slow and irregular, steps are not taken (default 0: at once)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 60000, &p.c.spinUpMs); }},
    {nullptr, "--step-reply-delay-ms", "MS",
     "the reply to a frequency step (0x09-0x0C) leaves MS (times\n"
     "--time-scale) after the step (default 0)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 60000, &p.c.stepReplyDelayMs); }},
    {nullptr, "--frequency-jitter", "PCT",
     "the head turns off its set frequency by a fixed PCT/2..PCT percent\n"
     "(by --seed), wandering by PCT/4 per revolution; the stream's\n"
     "revolutions follow it, replies report the set value (0..20)",
     [](Parsing& p, const std::string& v) {
         double x = 0;
         // The limit is checked here because the value is a fraction and setBounded takes whole
         // numbers only. 0 is allowed.
         if (!toDouble(v, &x) || x < 0 || x > 20) return false;
         p.c.frequencyJitterPct = x;
         return true;
     }},
    {nullptr, "--frequency-wobble", nullptr,
     "frequency steps are answered alternately with the stepped and the\n"
     "unchanged value, and none is kept",
     [](Parsing& p, const std::string&) { return p.c.faults.frequencyWobble = true; }},

    {"Scene (millimetres)", "--room", "FRONT,LEFT,BACK,RIGHT",
     "distances to the four walls (default 2000,1500,4000,2500)", setRoom},
    {nullptr, "--pillar", "X,Y,R", "add a round pillar (x ahead, y to the left); repeatable", setPillar},
    {nullptr, "--no-pillars", nullptr, "remove the default pillars",
     [](Parsing& p, const std::string&) {
         p.c.scene.pillars.clear();
         // Marks the defaults as gone, so that a following --pillar only adds. The order matters:
         // --no-pillars and then --pillar leaves that one pillar, while the reverse order leaves
         // none, as the clearing removes pillars given earlier too.
         return p.pillarsCleared = true;
     }},
    {nullptr, "--min-range", "MM", "shorter returns are sent as 0",
     [](Parsing& p, const std::string& v) { return setRange(v, &p.c.scene.minRangeMm); }},
    {nullptr, "--max-range", "MM", "longer returns are sent as 0",
     [](Parsing& p, const std::string& v) { return setRange(v, &p.c.scene.maxRangeMm); }},

    {"Faults", "--silent", nullptr, "count commands but answer nothing",
     [](Parsing& p, const std::string&) { return p.c.faults.silent = true; }},
    {nullptr, "--malformed", "type|length", "replies with a wrong type, or a length field of 0", setMalformed},
    {nullptr, "--checksum-errors", "RATE", "share of packets with a wrong checksum (0..1)",
     [](Parsing& p, const std::string& v) { return setRate(v, &p.c.faults.checksumErrorRate); }},
    {nullptr, "--noise", "RATE", "share of packet gaps filled with 1..8 random bytes",
     [](Parsing& p, const std::string& v) { return setRate(v, &p.c.faults.noiseRate); }},
    {nullptr, "--drop", "RATE", "share of packets that lose one byte",
     [](Parsing& p, const std::string& v) { return setRate(v, &p.c.faults.dropRate); }},
    {nullptr, "--reply-delay-ms", "MS", "a slow unit: every command is taken and answered MS later (0..10000)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 10000, &p.c.faults.replyDelayMs); }},
    {nullptr, "--seed", "N", "seed of the fault sequence",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 0x7FFFFFFF, &p.c.faults.seed); }},

    {"Configuration console", "--boards", "one|two",
     "a single-board module, or a base (\"[Platform]:\") in front of the\n"
     "module (\"[Master]:\"), reached through the base's pass-through 0x11;\n"
     "default by model: a base when the name holds K, W or H7",
     setBoards},
    {nullptr, "--switches-swapped", nullptr, "0xC2 flips Flag_GN_Deal and 0xC3 Flag_SN_Deal",
     [](Parsing& p, const std::string&) { return p.c.console.switchCodesSwapped = true; }},
    {nullptr, "--customer-tag", nullptr, "the module signs \"[TVX&VOSK]:\" instead of \"[Master]:\"",
     [](Parsing& p, const std::string&) { return p.c.console.customerTag = true; }},
    {nullptr, "--command-log", "FILE", "append one line \"0xCODE base|module\" per received command",
     [](Parsing& p, const std::string& v) {
         p.c.console.commandLogPath = v;
         return true;
     }},
    {nullptr, "--entry-at-attempt", "N", "console entry (a run of 0xF0 frames) answers from attempt N on",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1, 1000000, &p.c.console.faults.entryAtAttempt); }},
    {nullptr, "--entry-without-on", nullptr, "the console entry reply lacks \"ON\"",
     [](Parsing& p, const std::string&) { return p.c.console.faults.entryWithoutOn = true; }},
    {nullptr, "--toggle-stuck", nullptr, "the pass-through toggle 0x11 always answers 0",
     [](Parsing& p, const std::string&) { return p.c.console.faults.toggleStuck = true; }},
    {nullptr, "--toggle-silent", "N", "the first N pass-through toggles get no answer",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 1000000, &p.c.console.faults.toggleSilent); }},
    {nullptr, "--console-mute", nullptr, "no console command is ever answered",
     [](Parsing& p, const std::string&) { return p.c.console.faults.mute = true; }},
    {nullptr, "--strict-console", nullptr,
     "console codes get no reply until the console was entered (0xF0);\n"
     "0xAA, 0x3F and 0x13 do not jump a board into its bootloader\n"
     "without entry",
     [](Parsing& p, const std::string&) { return p.c.console.strictConsole = true; }},
    {nullptr, "--base-upgrade-rate", "N",
     "the rate the base reports for the module's bootloader behind it\n"
     "(answer to 0x13), which then talks at it (default 115200)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1200, 4000000, &p.c.console.baseUpgradeRate); }},
    {nullptr, "--dump-cut", "BYTES", "parameter dumps (0xDA) stop after BYTES bytes",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 1000000, &p.c.console.faults.dumpCutAt); }},
    {nullptr, "--cmd-error", "CODE", "CODE answers \"GlintPad_Cmd Error\" (repeatable; e.g. 0x39)", setCmdError},

    {"Console texts as a real firmware sends them", "--answer-each-f0", nullptr,
     "every 0xF0 (and 0xA5) of a run is answered once the console is\n"
     "entered, not only the first (a burst's answers outlast its wait)",
     [](Parsing& p, const std::string&) { return p.c.console.texts.answerEachFrame = true; }},
    {nullptr, "--dump-key-after", "BYTES",
     "the dump (0xDA) puts reserved items first, so its last keys lie\n"
     "beyond BYTES (e.g. 850)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1, 100000, &p.c.console.texts.dumpKeyAfter); }},
    {nullptr, "--stop-tail-ms", "MS", "packets on their way still go out for MS after a stop (0x65, 0x00)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 10000, &p.c.stopTailMs); }},
    {nullptr, "--noise-on-text", nullptr, "--noise also puts random bytes before console replies",
     [](Parsing& p, const std::string&) { return p.c.faults.noiseOnText = true; }},
    {nullptr, "--enter-delay-ms", "MS",
     "\"Threshold Adjust Enter\" comes MS after 0x4A/0x4B, not in the\n"
     "immediate reply (the host polls for it)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 60000, &p.c.console.texts.enterDelayMs); }},
    {nullptr, "--quit-marker", "Quit|UUUU", "what ends a threshold stage (default Quit)",
     [](Parsing& p, const std::string& v) {
         // Compared exactly, upper and lower case included: "quit" is refused.
         if (v != "Quit" && v != "UUUU") return false;
         p.c.console.texts.quitMarker = v;
         return true;
     }},
    {nullptr, "--load-ramp", "N",
     "the load ratio (0x18) falls from 60.00 over N reports, the last\n"
     "one 0.05 (the first 0.1 or less; default 4)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1, 1000, &p.c.console.texts.loadRamp); }},
    {nullptr, "--readings", "MV,MV,...", "voltage readings (0x39) in turn instead of the supply model",
     setReadings},
    {nullptr, "--ee-switch-now", nullptr,
     "a rate switch (0xEE) changes the module's line rate at once,\n"
     "after its reply (default: only once stored and restarted)",
     [](Parsing& p, const std::string&) { return p.c.console.texts.baudSwitchNow = true; }},
    {nullptr, "--reply-extra-line", nullptr, "key=value replies carry a second line \"Param_Saved=0\"",
     [](Parsing& p, const std::string&) { return p.c.console.texts.extraLine = true; }},
    {nullptr, "--alias", "AngleAdj", "the zero-correction steps (0xC8-0xCB) name their key AngleAdj",
     [](Parsing& p, const std::string& v) {
         if (v != "AngleAdj") return false;
         p.c.console.texts.correctionAlias = v;
         return true;
     }},

    {"Boards, flash and bootloader", "--state-dir", "DIR",
     "persistent state, kept over restarts: the flash images\n"
     "DIR/module.bin, DIR/base.bin, which hold the stored parameters\n"
     "where the firmware keeps them (an older DIR/params.json moves in);\n"
     "a board whose flash has no program powers up in its bootloader\n"
     "(behind a base, the module then answers no device information,\n"
     "health or scan: the base passes them to its bootloader)",
     setStateDir},
    {nullptr, "--bootloader", "module|base", "start with that board sitting in its STM32 bootloader", setBootloader},
    {nullptr, "--boot-baud", "N", "line rate of that bootloader (default 115200; 8E1)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 1200, 4000000, &p.out.bootBaud); }},
    {nullptr, "--line-model", nullptr,
     "bytes take their 8E1 transfer time, flash operations their\n"
     "datasheet time; the program's replies and console text go out\n"
     "at the line rate (8N1), so a long text arrives in pieces",
     [](Parsing& p, const std::string&) { return p.c.boot.lineModel = true; }},
    {nullptr, "--boot-ms", "N",
     "the unit's boot time: after GO or a reset it answers nothing\n"
     "for N ms (default 1500; 0 answers at once)",
     [](Parsing& p, const std::string& v) { return setBounded(v, 0, 600000, &p.c.bootMs); }},
    {nullptr, "--time-scale", "F",
     "scale the boot time by F, as a host runs its waits scaled\n"
     "(default: CLOUDWEND_TIME_SCALE from the environment, else 1)",
     [](Parsing& p, const std::string& v) {
         double x = 0;
         // Zero is refused as well as negative numbers, unlike for most of the times above. An
         // accepted value replaces the one taken from the environment, which parseCliOptions reads
         // before the first option.
         if (!toDouble(v, &x) || x <= 0 || x > 100) return false;
         p.out.timeScale = x;
         return true;
     }},
    {nullptr, "--boot-erase", "43|44", "erase command offered by GET (default 44, extended)", setBootErase},
    {nullptr, "--write-protected", nullptr, "flash starts write-protected",
     [](Parsing& p, const std::string&) { return p.c.boot.writeProtected = true; }},
    {nullptr, "--read-protected", nullptr, "flash starts readout-protected",
     [](Parsing& p, const std::string&) { return p.c.boot.readProtected = true; }},
    {nullptr, "--boot-fault", "KIND[=N]",
     "nack-write=N[,K] (NACK the Nth write and the K-1 after it),\n"
     "nack-read=N (NACK the Nth READ command once: line noise),\n"
     "silent-after=N (bytes),\n"
     "no-init, garbage, nack-all, busy (BUSY forever after a write),\n"
     "erase-ignored (ERASE acknowledged, flash unchanged);\n"
     "repeatable",
     setBootFault},
    {"Firmware images", "--make-image", "MAJOR.MINOR",
     "write a firmware image of that version and exit: a board whose\n"
     "flash holds it reports that version (other images keep --firmware)",
     [](Parsing& p, const std::string& v) { return p.out.makeImage = parseVersion(v, &p.out.imageVersion); }},
    {nullptr, "--board", "module|base", "the board the image is for (64 KB module, 32 KB base)",
     [](Parsing& p, const std::string& v) {
         if (v != "module" && v != "base") return false;
         p.out.imageBoard = v == "module" ? Board::Module : Board::Base;
         // The board has a value even if the option was not given. This flag records that the user
         // chose it, which the checks after parsing need in order to ask for a missing --board.
         return p.out.imageBoardGiven = true;
     }},
    {nullptr, "--out", "FILE", "where --make-image writes the image",
     [](Parsing& p, const std::string& v) {
         p.out.imageOut = v;
         // An empty name is refused here because an empty imageOut later stands for "option not
         // given".
         return !v.empty();
     }},
    {nullptr, "--help", nullptr, "this text",
     [](Parsing& p, const std::string&) { return p.out.help = true; }},
};

// The short spelling of --help, not listed in the help.
const char* const kShortHelp = "-h";

// Names must match exactly; abbreviations and the form --name=value are not found. The result
// points into the static table, so it stays valid and must not be freed. A null pointer means the
// option is unknown.
const CliOption* findOption(const std::string& name)
{
    const std::string wanted = name == kShortHelp ? "--help" : name;
    for (const CliOption& o : kOptions)
        if (wanted == o.name) return &o;
    return nullptr;
}

// Names and arguments in a column of this width after a two-space indent; a longer one puts
// its help on the next line.
constexpr size_t kNameColumn = 27;

std::string optionHelp(const CliOption& o)
{
    // left includes the two-space indent, while the help starts at column 2 + 27 = 29. "  --pty
    // PATH" has 12 characters and gets 17 spaces. "  --correction-index CW[,CCW]" has 29, which
    // leaves no gap of two spaces, so its help starts on the next line. The comparison also keeps
    // the unsigned subtraction below from wrapping.
    std::string left = std::string("  ") + o.name + (o.argument ? std::string(" ") + o.argument : "");
    const std::string indent(2 + kNameColumn, ' ');
    std::string text;
    if (left.size() + 2 > indent.size())
        text = left + "\n" + indent;
    else
        text = left + std::string(indent.size() - left.size(), ' ');
    const std::string help = o.help;
    size_t start = 0;
    for (;;) {
        const size_t end = help.find('\n', start);
        // On the last line end is npos, and substr cuts the oversized count to what is left. Each
        // line of help gets its own line break, and the following one is indented to the help
        // column.
        text += help.substr(start, end - start) + "\n";
        if (end == std::string::npos) break;
        text += indent;
        start = end + 1;
    }
    return text;
}

// Options appear in table order, and a section title is printed just before the row that carries
// it. Whoever moves or removes the first row of a section must hand its heading to the next row,
// or the rest of the section falls under the title before it.
std::string makeHelpText()
{
    std::string text = R"(Usage: lidarsim [options]
A virtual lidar on a pseudo-terminal and/or a loopback TCP port. Runs until SIGINT/SIGTERM.
Prints "pty LINK DEVICE", "tcp 127.0.0.1 PORT" and "model NAME ready" on stdout.

)";
    for (const CliOption& o : kOptions) {
        if (o.heading) text += std::string(o.heading) + ":\n";
        text += optionHelp(o);
    }
    text += R"(
Control lines on stdin while running:
  unplug | replug | silence MS | health STATUS CODE | silent 0|1 | malformed none|type|length
  checksum-errors RATE | noise RATE | drop RATE | status
  console-mute 0|1 | toggle-stuck 0|1 | entry-without-on 0|1
)";
    return text;
}

}  // namespace

const char* cliHelpText()
{
    // The text is built at the first call and kept for the rest of the program. That is what keeps
    // the returned pointer valid after this function ends.
    static const std::string text = makeHelpText();
    return text.c_str();
}

// Gives the options in table order with the form of their value. A flag gets an empty string in
// place of the table's null pointer, so the caller has no null to handle. The short -h is not a
// row and so is not in the list.
std::vector<CliOptionForm> cliOptionForms()
{
    std::vector<CliOptionForm> forms;
    for (const CliOption& o : kOptions) forms.push_back({o.name, o.argument ? o.argument : ""});
    return forms;
}

// Starts at argv[1], as argv[0] is the program name. Returns true with error untouched, or false
// with a message in it. The options passed in supply the defaults, since fields that no option
// names keep their values.
bool parseCliOptions(int argc, char** argv, CliOptions* out, std::string* error)
{
    Parsing p{*out, out->config, false, {}};
    // A host told to scale its waits by the environment meets a unit that boots as much faster.
    if (const char* env = std::getenv("CLOUDWEND_TIME_SCALE")) {
        double x = 0;
        // A value from the environment that is unreadable or outside the range is ignored without
        // a message, whereas the same value after --time-scale stops the parsing. Reading it
        // before the loop lets the option win.
        if (toDouble(env, &x) && x > 0 && x <= 100) out->timeScale = x;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const CliOption* option = findOption(opt);
        if (!option) {
            *error = "unknown option " + opt;
            return false;
        }
        std::string value;
        if (option->argument) {
            if (i + 1 >= argc) {
                *error = opt + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it starts with a dash, which is
            // what allows --zero-offset -90. It also means that in "--pty --tcp" the second word
            // becomes the link's path. Advancing i here keeps the value from being read as an
            // option.
            value = argv[++i];
        }
        // A setter that explains itself leaves its text in p.error; otherwise the message names
        // the option and the refused value.
        if (!option->set(p, value)) {
            *error = p.error.empty() ? "bad value for " + opt + ": " + value : p.error;
            return false;
        }
    }
    // The checks wait until here so that the options can come in any order. With --help they are
    // skipped, so help needs no transport, though an unknown option or bad value next to it still
    // fails in the loop. Writing an image needs no transport either, hence the return before that
    // check.
    if (!out->help && out->makeImage) {
        if (!out->imageBoardGiven || out->imageOut.empty()) {
            *error = "--make-image needs --board module|base and --out FILE";
            return false;
        }
        return true;
    }
    // Reached only without --make-image. A stray --board or --out is reported rather than ignored,
    // since the user probably meant to write an image.
    if (!out->help && (out->imageBoardGiven || !out->imageOut.empty())) {
        *error = "--board and --out belong to --make-image";
        return false;
    }
    // One transport is enough and both may be used together. An empty --pty path counts as not
    // given.
    if (!out->help && out->ptyLink.empty() && !out->tcp) {
        *error = "give --pty PATH and/or --tcp PORT";
        return false;
    }
    return true;
}

}  // namespace lidarsim
