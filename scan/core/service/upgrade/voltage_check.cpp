/*
 * Measures the lidar's supply voltage at standby and under load through the configuration console.
 * runVoltageTest enters the console, selects the standby measurement, collects readings, then
 * selects the load measurement, polls the load ratio until it has dropped to 0.1 and collects a
 * second set. Both sets run through the same phase lambda, which asks takeReading for one value at
 * a time and averages them with voltageResult. Once the console has been entered, each way out
 * must call leave first, so the device is taken out of the test state and reset.
 */
#include "service/upgrade/voltage_check.h"

#include <algorithm>
#include <regex>
#include <string_view>

#include "lumirak_driver.h"
#include "shell/c_numbers.h"
#include "timing.h"

namespace cloudwend {

namespace {

namespace t = lumirak::timing;
const char* kCmdError = "GlintPad_Cmd Error";

enum class Reading { Value, None, CmdError };

// Sends 0x38, waits, then fetches the text with 0x39. None may be retried by the caller, while
// CmdError ends the test; *value is written only for Value.
Reading takeReading(lumirak::LumirakDriver& d, VoltagePort& port, int* value)
{
    std::string reply;
    if (d.requestConsoleText(0x38, reply, 15, kConsoleWaitMs) != ResultOk) return Reading::None;
    t::pauseMs(300);
    port.refresh();
    // Cleared so that text left by 0x38 cannot be mistaken for a reading or an error.
    reply.clear();
    if (d.requestConsoleText(0x39, reply, 30, kConsoleWaitMs) != ResultOk) {
        if (reply.find(kCmdError) != std::string::npos) return Reading::CmdError;
        return Reading::None;
    }
    // A number wins over error text in the same reply.
    if (auto mv = parseReadingMv(reply)) {
        *value = *mv;
        return Reading::Value;
    }
    return reply.find(kCmdError) != std::string::npos ? Reading::CmdError : Reading::None;
}

// The second request goes out only if the first failed. Success means the request was answered;
// the status byte itself is not examined.
bool statusTwice(lumirak::LumirakDriver& d, uint8_t code)
{
    uint8_t status = 0;
    return d.requestStatusByte(code, status, kConsoleWaitMs) == ResultOk ||
           d.requestStatusByte(code, status, kConsoleWaitMs) == ResultOk;
}

}  // namespace

std::optional<int> parseReadingMv(const std::string& reply)
{
    // Unanchored, so surrounding text is ignored: "V=1234 mv" gives 1234. The unit must be lower
    // case.
    static const std::regex pattern("(\\d+)(?:\\s*)(mv)");
    std::smatch m;
    if (!std::regex_search(reply, m, pattern)) return std::nullopt;
    try {
        // stoi throws when the digits exceed an int; that becomes nullopt, and the caller counts a
        // miss.
        return std::stoi(m[1].str());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> parseLoadRatio(const std::string& reply)
{
    // The leftmost match of "\\d*\\.\\d+": the first point with a digit after it, with the
    // digits right before it. Scanned by hand: a regex over a long digit run recurses deeply.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t dot = 0; dot + 1 < reply.size(); ++dot) {
        if (reply[dot] != '.' || !digit(reply[dot + 1])) continue;
        // For "LoadRatio=0.15" the point is at index 11, begin moves back to 10 and end forward to
        // 14, giving "0.15".
        size_t begin = dot, end = dot + 1;
        while (begin > 0 && digit(reply[begin - 1])) --begin;
        while (end < reply.size() && digit(reply[end])) ++end;
        const std::string_view text(reply.data() + begin, end - begin);
        // The firmware's number, read as C-locale text whatever locale the program runs in.
        if (auto v = parseCDouble(text)) return v;
        // Out of double's range: a fraction too small to represent is 0; a whole part too
        // long is no ratio at all.
        const bool wholePartZero = std::all_of(text.begin(), text.begin() + (dot - begin), [](char c) { return c == '0'; });
        if (wholePartZero) return 0.0;
        return std::nullopt;
    }
    return std::nullopt;
}

// Readings summing to 60103 over 5 give 12020, the remainder dropped, plus 250 = 12270. A count of
// zero gives 0 without the offset.
int voltageResult(long sum, int count) { return count > 0 ? static_cast<int>(sum / count) + kVoltageOffsetMv : 0; }

VoltageResult runVoltageTest(VoltagePort& port)
{
    VoltageResult res;
    lumirak::LumirakDriver* d = port.driver();
    if (!d) {
        res.error = "no device";
        return res;
    }
    port.progress(0, 14);
    port.logLine(QString::fromUtf8("开始负载电压检测......"));
    // Repeats kVoltageOffsetMv by hand; change both together.
    port.logLine(QString::fromUtf8("校准偏移值:250mv"));
    d->stopMotor();
    ConfigConsole console(port, false);
    QString message;
    bool entered = false;
    auto leave = [&] {
        // Leave the test state whenever the console is still reachable.
        if (!entered) return;
        // Results are ignored on purpose of reaching the reset: a failed step must not keep the
        // later ones from being tried.
        uint8_t status = 0;
        d->requestStatusByte(0x04, status, kConsoleWaitMs);
        t::pauseMs(30);
        port.refresh();
        d->requestStatusByte(0x3D, status, kConsoleWaitMs);
        t::pauseMs(30);
        port.refresh();
        d->resetDevice();
    };
    if (!console.enter(&message)) {
        res.error = "the configuration console did not answer";
        return res;
    }
    entered = true;
    port.progress(1, 14);
    if (!statusTwice(*d, 0x02)) {
        res.error = "the device did not switch to the standby measurement (0x02)";
        leave();
        return res;
    }
    port.progress(2, 14);

    // One phase: five readings, each unanswered attempt counted; ends on a firmware error,
    // on too many unanswered attempts in a row, or when the user stops.
    auto phase = [&](const char* lineFormat, int progressBase, std::optional<int>* out) {
        // On failure the lambda sets res.error, leaves *out untouched and returns false; calling
        // leave is up to the caller.
        long sum = 0;
        int count = 0, misses = 0;
        while (count < kVoltageReadings) {
            if (port.stopRequested()) {
                res.error = "stopped";
                return false;
            }
            int value = 0;
            const Reading r = takeReading(*d, port, &value);
            if (r == Reading::CmdError) {
                port.message(QString::fromLatin1(kCmdError));
                port.logLine("Cmd Error");
                port.progress(0, 14);
                res.error = kCmdError;
                return false;
            }
            if (r == Reading::Value) {
                sum += value;
                ++count;
                // Only consecutive misses count, so five readings may take up to 100 attempts,
                // with 19 misses before each.
                misses = 0;
                port.logLine(QString::fromUtf8(lineFormat).arg(value));
            } else if (++misses >= kVoltageAttempts) {
                res.error = "no voltage reading after " + std::to_string(kVoltageAttempts) + " attempts";
                return false;
            }
            // Standby readings move the progress from 2 to 7 and load readings from 8 to 13,
            // leaving 14 for the finished test.
            port.progress(count + progressBase, 14);
            port.refresh();
            t::pauseMs(30);
        }
        *out = voltageResult(sum, count);
        return true;
    };

    if (!phase("待机电压:%1", 2, &res.standbyMv)) {
        leave();
        return res;
    }
    port.logLine(QString::fromUtf8("待机电压检测完成"));
    if (!statusTwice(*d, 0x3C) || !statusTwice(*d, 0x03)) {
        res.error = "the device did not switch to the load measurement (0x3C/0x03)";
        leave();
        return res;
    }
    port.logLine(QString::fromUtf8("开启负载电压检测....."));
    port.progress(7, 14);
    // Starts above the 0.1 limit so the ratio is requested at least once; an unusable reply keeps
    // the previous value.
    double ratio = 100.0;
    int steps = 0;
    while (ratio > 0.1) {
        if (port.stopRequested()) {
            res.error = "stopped";
            leave();
            return res;
        }
        // Unanswered steps count too. The 51st pass gives up before sending another request.
        if (++steps > kLoadRampSteps) {
            res.error = "the load did not ramp up (ratio " + formatCFixed(ratio, 2) + " after " +
                        std::to_string(kLoadRampSteps) + " steps)";
            leave();
            return res;
        }
        std::string reply;
        if (d->requestConsoleText(0x18, reply, 5, kConsoleWaitMs) == ResultOk) {
            if (auto v = parseLoadRatio(reply)) {
                ratio = *v;
                port.logLine(QString::fromUtf8("负载比例:%1%").arg(100.1 - ratio, 0, 'g', 4));
            }
        }
        port.progress(8, 14);
        port.refresh();
    }
    // Waits two seconds before the first load reading, in slices so that refresh keeps being
    // called.
    for (int i = 0; i < 10; ++i) {
        t::pauseMs(200);
        port.refresh();
    }
    if (!phase("负载电压:%1", 8, &res.loadMv)) {
        leave();
        return res;
    }
    port.logLine(QString::fromUtf8("负载电压检测完成,  正在退出....."));
    leave();
    port.progress(14, 14);
    port.logLine(QString::fromUtf8("退出完成"));
    // Set only here. A test that fails later than the standby phase still returns standbyMv, so
    // callers must check this flag.
    res.completed = true;
    return res;
}

}  // namespace cloudwend
