#include "cli_options.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace lidarsim {
namespace {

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

bool centiHz(const std::string& text, uint32_t* out)
{
    double hz;
    if (!toDouble(text, &hz) || hz <= 0 || hz > 100) return false;
    *out = static_cast<uint32_t>(std::lround(hz * 100));
    return true;
}

}  // namespace

const char* cliHelpText()
{
    return R"(Usage: lidarsim [options]
A virtual lidar on a pseudo-terminal and/or a loopback TCP port. Runs until SIGINT/SIGTERM.
Prints "pty LINK DEVICE", "tcp 127.0.0.1 PORT" and "model NAME ready" on stdout.

Transports:
  --pty PATH                 symlink to the pty slave (open it like /dev/ttyUSB0)
  --tcp PORT                 listen on 127.0.0.1:PORT (0 = any free port), one client at a time
Replay:
  --replay FILE.lrec         play a recording (cloudwend-cli record) whenever the host starts
                             measuring; the device answers as the recorded model
  --loop                     start the recording over after its end
Device:
  --model NAME|CODE          K7 (default), K8, VK40, H7Max, ... or a model code
  --firmware MAJOR.MINOR     firmware version (default 2.40)
  --hardware N               hardware version (default 1)
  --serial DIGITS            16 digits 0-9, one serial byte each
  --health STATUS[:CODE]     health status (0 good, 2 internal error) and error code
  --frequency HZ             scan frequency (default 10.0)
  --min-frequency HZ         lower limit of the frequency steps (default 5.0)
  --max-frequency HZ         upper limit of the frequency steps (default 12.0)
  --rate-code N              sample-rate code, index into the model's rate list
  --intensity                3-byte samples with an intensity byte
  --distance-word KIND       auto (default), quarter, half or whole
  --zero-offset DEG          mounting rotation: the head's angle 0 looks at room bearing DEG
  --correction-index CW[,CCW]
                             stored zero-correction indices (0.25 degree units) of the two
                             motor directions; 0x93 reports the running direction's one, and
                             models that are not host-corrected turn their angles by it
  --threshold-stage-ms MS    a threshold adjustment stage ends after MS (default 1500)
  --motor-ccw                motor direction counter-clockwise
  --heartbeat-protection     start with power-off protection on (needs heartbeats)
  --stream-on-start          stream from power-up without any command (single-channel)
  --samples-per-packet N     samples of an ordinary packet (default 40)
  --baud RATE                the device's line rate on the pty: a host at another rate gets
                             no answer and sees a stream as garbage (default: any rate works)
Scene (millimetres):
  --room FRONT,LEFT,BACK,RIGHT   distances to the four walls (default 2000,1500,4000,2500)
  --pillar X,Y,R             add a round pillar (x ahead, y to the left); repeatable
  --no-pillars               remove the default pillars
  --min-range MM, --max-range MM  range limits (returns outside are sent as 0)
Faults:
  --silent                   count commands but answer nothing
  --malformed type|length    replies with a wrong type, or a length field of 0
  --checksum-errors RATE     share of packets with a wrong checksum (0..1)
  --noise RATE               share of packet gaps filled with 1..8 random bytes
  --drop RATE                share of packets that lose one byte
  --seed N                   seed of the fault sequence
Configuration console:
  --boards one|two           a single-board module, or a base ("[Platform]:") in front of the
                             module ("[Master]:"), reached through the base's pass-through 0x11;
                             default by model: a base when the name holds K, W or H7
  --customer-tag             the module signs "[TVX&VOSK]:" instead of "[Master]:"
  --command-log FILE         append one line "0xCODE base|module" per received command
  --entry-at-attempt N       console entry (a run of 0xF0 frames) answers from attempt N on
  --entry-without-on         the console entry reply lacks "ON"
  --toggle-stuck             the pass-through toggle 0x11 always answers 0
  --toggle-silent N          the first N pass-through toggles get no answer
  --console-mute             no console command is ever answered
  --dump-cut BYTES           parameter dumps (0xDA) stop after BYTES bytes
  --cmd-error CODE           CODE answers "GlintPad_Cmd Error" (repeatable; e.g. 0x39)
Boards, flash and bootloader:
  --state-dir DIR            persistent state, kept over restarts: stored parameters in
                             DIR/params.json, the flash images DIR/module.bin, DIR/base.bin
  --bootloader module|base   start with that board sitting in its STM32 bootloader
  --boot-baud N              line rate of that bootloader (default 115200; 8E1)
  --line-model               bytes take their 8E1 transfer time, flash operations their
                             datasheet time
  --boot-erase 43|44         erase command offered by GET (default 44, extended)
  --write-protected          flash starts write-protected
  --read-protected           flash starts readout-protected
  --boot-fault KIND[=N]      nack-write=N[,K] (NACK the Nth write and the K-1 after it),
                             silent-after=N (bytes),
                             no-init, garbage, nack-all, busy (BUSY forever after a write),
                             erase-ignored (ERASE acknowledged, flash unchanged);
                             repeatable
  --help                     this text

Control lines on stdin while running:
  unplug | replug | silence MS | health STATUS CODE | silent 0|1 | malformed none|type|length
  checksum-errors RATE | noise RATE | drop RATE | status
  console-mute 0|1 | toggle-stuck 0|1 | entry-without-on 0|1
)";
}

bool parseCliOptions(int argc, char** argv, CliOptions* out, std::string* error)
{
    SimConfig& c = out->config;
    bool pillarsCleared = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = opt + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& v) {
            *error = "bad value for " + opt + ": " + v;
            return false;
        };
        std::string v;
        long n = 0;
        double x = 0;
        std::vector<double> list;
        if (opt == "--help" || opt == "-h") {
            out->help = true;
        } else if (opt == "--replay") {
            if (!value(&out->replayPath)) return false;
        } else if (opt == "--state-dir") {
            if (!value(&c.stateDir)) return false;
            if (c.stateDir.empty()) return bad(v);
            struct stat st;
            if (::stat(c.stateDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                *error = "--state-dir " + c.stateDir + " is not a directory";
                return false;
            }
            c.console.stateDir = c.stateDir;  // stored parameters live beside the flash images
        } else if (opt == "--bootloader") {
            if (!value(&v)) return false;
            if (v == "module") out->bootBoard = Board::Module;
            else if (v == "base") out->bootBoard = Board::Base;
            else return bad(v);
            out->bootloader = true;
        } else if (opt == "--boot-baud") {
            if (!value(&v)) return false;
            if (!toLong(v, 1200, 4000000, &n)) return bad(v);
            out->bootBaud = static_cast<int>(n);
        } else if (opt == "--line-model") {
            c.boot.lineModel = true;
        } else if (opt == "--boot-erase") {
            if (!value(&v)) return false;
            if (v == "43" || v == "0x43") c.boot.eraseCommand = 0x43;
            else if (v == "44" || v == "0x44") c.boot.eraseCommand = 0x44;
            else return bad(v);
        } else if (opt == "--write-protected") {
            c.boot.writeProtected = true;
        } else if (opt == "--read-protected") {
            c.boot.readProtected = true;
        } else if (opt == "--boot-fault") {
            if (!value(&v)) return false;
            const size_t eq = v.find('=');
            const std::string kind = v.substr(0, eq);
            const std::string arg = eq == std::string::npos ? "" : v.substr(eq + 1);
            BootFaults& f = c.boot.faults;
            long times = 1;
            const size_t comma = arg.find(',');
            if (kind == "nack-write" && toLong(arg.substr(0, comma), 1, 1000000, &n) &&
                (comma == std::string::npos || toLong(arg.substr(comma + 1), 1, 1000000, &times))) {
                f.nackWriteNumber = static_cast<int>(n);
                f.nackWriteCount = static_cast<int>(times);
            }
            else if (kind == "silent-after" && toLong(arg, 1, 100000000, &n)) f.silentAfterBytes = static_cast<int>(n);
            else if (kind == "no-init" && arg.empty()) f.ignoreInit = true;
            else if (kind == "garbage" && arg.empty()) f.garbageReplies = true;
            else if (kind == "nack-all" && arg.empty()) f.nackEverything = true;
            else if (kind == "busy" && arg.empty()) f.busyOnWrite = true;
            else if (kind == "erase-ignored" && arg.empty()) f.eraseIgnored = true;
            else return bad(v);
        } else if (opt == "--loop") {
            out->replayLoop = true;
        } else if (opt == "--pty") {
            if (!value(&out->ptyLink)) return false;
        } else if (opt == "--tcp") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 65535, &n)) return bad(v);
            out->tcp = true;
            out->tcpPort = static_cast<uint16_t>(n);
        } else if (opt == "--model") {
            if (!value(&v)) return false;
            int code = modelCodeByName(v);
            if (code < 0 && toLong(v, 0, 255, &n)) code = static_cast<int>(n);
            if (code < 0) return bad(v);
            c.modelCode = static_cast<uint8_t>(code);
        } else if (opt == "--firmware") {
            if (!value(&v)) return false;
            const size_t dot = v.find('.');
            long major = 0, minor = 0;
            if (dot == std::string::npos || !toLong(v.substr(0, dot), 0, 255, &major) ||
                !toLong(v.substr(dot + 1), 0, 255, &minor))
                return bad(v);
            c.firmware = static_cast<uint16_t>(major << 8 | minor);
        } else if (opt == "--hardware") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 255, &n)) return bad(v);
            c.hardware = static_cast<uint8_t>(n);
        } else if (opt == "--serial") {
            if (!value(&v)) return false;
            if (v.size() != 16 || v.find_first_not_of("0123456789") != std::string::npos) return bad(v);
            for (size_t k = 0; k < 16; ++k) c.serial[k] = static_cast<uint8_t>(v[k] - '0');
        } else if (opt == "--health") {
            if (!value(&v)) return false;
            const size_t colon = v.find(':');
            long code = 0;
            if (!toLong(v.substr(0, colon), 0, 255, &n) ||
                (colon != std::string::npos && !toLong(v.substr(colon + 1), 0, 65535, &code)))
                return bad(v);
            c.healthStatus = static_cast<uint8_t>(n);
            c.healthErrorCode = static_cast<uint16_t>(code);
        } else if (opt == "--frequency" || opt == "--min-frequency" || opt == "--max-frequency") {
            if (!value(&v)) return false;
            uint32_t* target = opt == "--frequency"       ? &c.frequencyCentiHz
                               : opt == "--min-frequency" ? &c.minFrequencyCentiHz
                                                          : &c.maxFrequencyCentiHz;
            if (!centiHz(v, target)) return bad(v);
        } else if (opt == "--rate-code") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 3, &n)) return bad(v);
            c.sampleRateCode = static_cast<uint8_t>(n);
        } else if (opt == "--intensity") {
            c.intensity = true;
        } else if (opt == "--distance-word") {
            if (!value(&v)) return false;
            if (v == "auto") c.distanceWord = DistanceWord::Auto;
            else if (v == "quarter") c.distanceWord = DistanceWord::Quarter;
            else if (v == "half") c.distanceWord = DistanceWord::Half;
            else if (v == "whole") c.distanceWord = DistanceWord::Whole;
            else return bad(v);
        } else if (opt == "--zero-offset") {
            if (!value(&v)) return false;
            if (!toDouble(v, &x) || std::fabs(x) > 180) return bad(v);
            c.zeroOffsetDeg = x;
        } else if (opt == "--correction-index") {
            // CW[,CCW]: the module's stored zero-correction indices in quarter degrees.
            if (!value(&v)) return false;
            const size_t comma = v.find(',');
            long cw = 0, ccw = 0;
            if (!toLong(v.substr(0, comma), -3600, 3600, &cw)) return bad(v);
            if (comma != std::string::npos && !toLong(v.substr(comma + 1), -3600, 3600, &ccw)) return bad(v);
            c.console.correctionIndexCw = cw;
            c.console.correctionIndexCcw = comma == std::string::npos ? cw : ccw;
        } else if (opt == "--motor-ccw") {
            c.motorDirection = 1;
        } else if (opt == "--threshold-stage-ms") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 600000, &n)) return bad(v);
            c.thresholdStageMs = static_cast<uint32_t>(n);
        } else if (opt == "--heartbeat-protection") {
            c.heartbeatProtection = true;
        } else if (opt == "--stream-on-start") {
            c.streamOnStart = true;
        } else if (opt == "--baud") {
            if (!value(&v)) return false;
            if (!toLong(v, 1, 100000000, &n)) return bad(v);
            c.lineBaud = static_cast<uint32_t>(n);
        } else if (opt == "--samples-per-packet") {
            if (!value(&v)) return false;
            if (!toLong(v, 1, 255, &n)) return bad(v);
            c.samplesPerPacket = static_cast<int>(n);
        } else if (opt == "--room") {
            if (!value(&v)) return false;
            if (!toList(v, 4, &list) || list[0] <= 0 || list[1] <= 0 || list[2] <= 0 || list[3] <= 0) return bad(v);
            c.scene.frontWallMm = list[0];
            c.scene.leftWallMm = list[1];
            c.scene.backWallMm = list[2];
            c.scene.rightWallMm = list[3];
        } else if (opt == "--pillar") {
            if (!value(&v)) return false;
            if (!toList(v, 3, &list) || list[2] <= 0) return bad(v);
            if (!pillarsCleared) c.scene.pillars.clear();
            pillarsCleared = true;
            c.scene.pillars.push_back({list[0], list[1], list[2]});
        } else if (opt == "--no-pillars") {
            c.scene.pillars.clear();
            pillarsCleared = true;
        } else if (opt == "--min-range" || opt == "--max-range") {
            if (!value(&v)) return false;
            if (!toDouble(v, &x) || x < 0) return bad(v);
            (opt == "--min-range" ? c.scene.minRangeMm : c.scene.maxRangeMm) = x;
        } else if (opt == "--silent") {
            c.faults.silent = true;
        } else if (opt == "--malformed") {
            if (!value(&v)) return false;
            if (v == "type") c.faults.malformed = MalformedReply::WrongType;
            else if (v == "length") c.faults.malformed = MalformedReply::WrongLength;
            else return bad(v);
        } else if (opt == "--checksum-errors" || opt == "--noise" || opt == "--drop") {
            if (!value(&v)) return false;
            if (!toDouble(v, &x) || x < 0 || x > 1) return bad(v);
            (opt == "--noise" ? c.faults.noiseRate : opt == "--drop" ? c.faults.dropRate : c.faults.checksumErrorRate) = x;
        } else if (opt == "--seed") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 0x7FFFFFFF, &n)) return bad(v);
            c.faults.seed = static_cast<uint32_t>(n);
        } else if (opt == "--boards") {
            if (!value(&v)) return false;
            if (v == "one") c.console.boards = BoardLayout::One;
            else if (v == "two") c.console.boards = BoardLayout::Two;
            else return bad(v);
        } else if (opt == "--customer-tag") {
            c.console.customerTag = true;
        } else if (opt == "--command-log") {
            if (!value(&c.console.commandLogPath)) return false;
        } else if (opt == "--entry-at-attempt" || opt == "--toggle-silent" || opt == "--dump-cut") {
            if (!value(&v)) return false;
            if (!toLong(v, opt == "--entry-at-attempt" ? 1 : 0, 1000000, &n)) return bad(v);
            if (opt == "--entry-at-attempt") c.console.faults.entryAtAttempt = static_cast<int>(n);
            else if (opt == "--toggle-silent") c.console.faults.toggleSilent = static_cast<int>(n);
            else c.console.faults.dumpCutAt = static_cast<size_t>(n);
        } else if (opt == "--entry-without-on") {
            c.console.faults.entryWithoutOn = true;
        } else if (opt == "--toggle-stuck") {
            c.console.faults.toggleStuck = true;
        } else if (opt == "--console-mute") {
            c.console.faults.mute = true;
        } else if (opt == "--cmd-error") {
            if (!value(&v)) return false;
            if (!toLong(v, 0, 255, &n)) return bad(v);
            c.console.faults.cmdError.push_back(static_cast<uint8_t>(n));
        } else {
            *error = "unknown option " + opt;
            return false;
        }
    }
    if (!out->help && out->ptyLink.empty() && !out->tcp) {
        *error = "give --pty PATH and/or --tcp PORT";
        return false;
    }
    return true;
}

}  // namespace lidarsim
