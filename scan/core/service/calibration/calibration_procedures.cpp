/*
 * Runs the device side of calibration as blocking exchanges with the driver, reporting progress
 * and questions through the port. The zero correction is measured by taking one whole revolution
 * and passing it through the display loop to the wall search, and saved by stepping an index in
 * the module until the read-back matches. Baud rate, exposure and thresholds follow the same
 * pattern of command, reply and bounded retry. Console commands need the console entered first,
 * and the procedures that store a correction or a rate, or adjust thresholds, end with a device
 * reset.
 */
#include "service/calibration/calibration_procedures.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "acquisition/whole_revolution.h"
#include "console_text.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "live/scan_pipeline.h"
#include "timing.h"

namespace cloudwend {

namespace {

constexpr size_t kStepReplyBytes = 32;
constexpr size_t kZeroStoreReplyBytes = 25;
constexpr size_t kStoreReplyBytes = 5;
constexpr size_t kBaudEntryBytes = 15;
constexpr size_t kThresholdEntryBytes = 10;
constexpr size_t kBaudSwitchBytes = 38;
constexpr size_t kThresholdStartBytes = 5;
constexpr uint8_t kBaudSwitch = 0xEE;
constexpr uint8_t kExposureToggle = 0x95, kExposureUp = 0x96, kExposureDown = 0x97, kExposureStore = 0x94;
constexpr uint8_t kThresholdStage1 = 0x4A, kThresholdStage2 = 0x4B;
constexpr int kResetSettleMs = 1000;
constexpr int kBetweenStepsMs = 100;
constexpr int kBaudEntryRetryMs = 1000;
constexpr int kThresholdPollMs = 300;
constexpr int kStage1StartLimitMs = 1999;
constexpr int kStage2StartLimitMs = 5999;
constexpr int kStageLimitMs = 20000;
constexpr int kBetweenStagesMs = 1000;
// Stage 1 counts up from 3 for at most about 20 s, to 23, just below the 24 that opens stage 2.
// Stage 2 counts from 25 to about 45, so 46 is normally reached only at the end. Changing the
// stage limit means changing these steps too.
constexpr int kThresholdProgressMax = 46;
constexpr uint32_t kScanStartMs = 3000;
constexpr uint32_t kRevolutionWaitMs = 3000;
constexpr int kRevolutionsSkipped = 1;
constexpr int kRevolutionTries = 5;
constexpr size_t kRevolutionBufferNodes = 8192;
// A motor starts from rest with the scan and reaches its speed within this: the turns
// meanwhile come slow, and a fast-sampling head's are cut (more points than a revolution
// holds), so they do not use up the tries. The motor's time, not a pause: not scaled.
constexpr int64_t kSpinUpAllowanceMs = 8000;

// Looks the texts up in the "MainWindow" translation context, since these free functions have no
// class context of their own.
QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

}  // namespace

// Compares major first: 0.9 and 1.1 are before 1.2, while 1.2 and 2.0 are not.
bool firmwareBefore12(int major, int minor) { return major < 1 || (major == 1 && minor < 2); }

CorrectionHome correctionHome(const QString& model, int major, int minor)
{
    // Tested first, so a model that switches its baud rate has no correction home whatever the
    // other rule says. The firmware version matters only for host-corrected models.
    if (lumirak::models::switchesBaudWhenUnlocked(model.toStdString())) return CorrectionHome::None;
    if (lumirak::models::hostCorrectedZero(model.toStdString()))
        return firmwareBefore12(major, minor) ? CorrectionHome::HostFile : CorrectionHome::HostDevice;
    return CorrectionHome::DeviceIndex;
}

const char* correctionHomeName(CorrectionHome home)
{
    switch (home) {
    case CorrectionHome::DeviceIndex: return "device indices (the device turns its angles)";
    case CorrectionHome::HostDevice: return "device indices (added by the host)";
    case CorrectionHome::HostFile: return "calibration file (added by the host)";
    case CorrectionHome::None: return "none";
    }
    return "none";
}

WallMeasurement measureRevolution(LineSegmentExtractor& extractor, const node_info* nodes, int size,
                                  const QString& model, double correctionDeg)
{
    DisplayOptions options;
    options.model = DisplayModel::fromName(model);
    options.correctionAngleDeg = correctionDeg;
    DisplayFrame frame;
    WallSamples samples;
    // The hook gathers index, angle and distance of each kept point for the wall search. The frame
    // the loop fills as well is dropped.
    displayLoop(nodes, size, options, {}, frame,
                [&samples](int index, const node_info&, double angleRad, double distanceMm, double) {
                    samples.add(index, angleRad, distanceMm);
                });
    return measureWall(extractor, samples, wallAcrossZero(model.toStdString()));
}

std::vector<node_info> takeRevolution(lumirak::LumirakDriver& d)
{
    std::vector<node_info> nodes(kRevolutionBufferNodes);
    // A lost start, or a late reply of an earlier exchange read in place of the scan's header,
    // fails one start: the second stops, drains and starts afresh.
    if (d.startScanning(false, kScanStartMs) != ResultOk && d.startScanning(false, kScanStartMs) != ResultOk) return {};
    std::vector<node_info> result;
    const lumirak::timing::Stopwatch clock;
    for (int i = 0, got = 0; result.empty(); ++i) {
        // Gives up only when both bounds are passed. Turns arriving at 10 Hz use up six rounds in
        // 0.6 s, yet the loop goes on until 8 s. If every fetch runs into its 3 s wait, the time
        // is passed early and the six rounds decide, after about 18 s.
        if (i >= kRevolutionTries + kRevolutionsSkipped && clock.elapsedMs() >= kSpinUpAllowanceMs) break;
        // Set again for every fetch, because the call takes the capacity in count and returns the
        // number of points in it.
        size_t count = nodes.size();
        if (d.fetchScan(nodes.data(), count, kRevolutionWaitMs) != ResultOk || count < 2) continue;
        // Counts fetched turns, not rounds, so a timeout does not use up the skip and the possibly
        // partial first turn is still dropped.
        if (++got <= kRevolutionsSkipped) continue;
        // A merged pair of turns or a fragment would put the wall in the wrong place.
        if (judgeRevolution(nodes.data(), static_cast<int>(count)).whole())
            result.assign(nodes.begin(), nodes.begin() + static_cast<long>(count));
    }
    // Reached with or without a result, so a scan that was started is stopped either way.
    d.stopScanning();
    return result;
}

namespace {

// The keys a zero-correction step names in its reply (firmware that calls it "AngleAdj" too).
bool isCorrectionKey(const std::string& key)
{
    return key.find("AngleCorrectForRun") != std::string::npos || key.find("AngleAdj") != std::string::npos;
}

}  // namespace

bool parseIndexReply(const std::string& reply, long* index)
{
    // Line by line: a reply may carry a second key=value line (an unsaved-change note) or
    // the tail of an earlier step's reply. The last line naming a correction key is the
    // step's own; without one, the first line holding "=".
    std::string chosen;
    bool found = false;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string::npos) end = reply.size();
        const std::string line = reply.substr(start, end - start);
        // Moves past one line-end character. For "\r\n" this yields an empty line next, which has
        // no "=" and is passed over.
        start = end + 1;
        const size_t eq = line.rfind('=');
        if (eq == std::string::npos) continue;
        // A correction key replaces the choice each time, another key only while nothing was
        // found. "AngleCorrectForRun=12" followed by "Note=1" therefore gives 12, and in the
        // reverse order the 1 is taken first and then replaced by 12.
        if (isCorrectionKey(line.substr(0, eq)) || !found) chosen = line.substr(eq + 1);
        found = true;
    }
    if (!found) return false;
    const std::string value = lumirak::console::cleanPiece(chosen);
    if (value.empty()) return false;
    char* stop = nullptr;
    const long v = std::strtol(value.c_str(), &stop, 10);
    // The whole value must be a decimal number: "12x" stops at the x and is refused. The caller's
    // index is written only after this check.
    if (*stop != '\0') return false;
    *index = v;
    return true;
}

namespace {

// One step command; true when it answered, *parsed when its reply carried an index.
bool stepIndex(lumirak::LumirakDriver& d, uint8_t code, long* index, bool* parsed, CalibrationPort& port)
{
    std::string reply;
    const int r = d.requestConsoleText(code, reply, kStepReplyBytes, kConsoleWaitMs);
    // The return value and parsed are separate answers: a step may be acknowledged with a reply
    // that holds no readable index.
    port.refresh();
    *parsed = r == ResultOk && parseIndexReply(reply, index);
    return r == ResultOk;
}

}  // namespace

// The index is learned from step replies, so it is moved one step and back, leaving it where it
// was. With a clockwise index of 40 the replies are 39 and then 40, and only the second is the
// stored position, which is why the first need not parse.
bool readCorrectionIndex(lumirak::LumirakDriver& d, bool clockwise, long* index, CalibrationPort& port)
{
    bool parsed = false;
    long v = 0;
    if (!stepIndex(d, clockwise ? kStepCwDown : kStepCcwUp, &v, &parsed, port)) return false;
    if (!stepIndex(d, clockwise ? kStepCwUp : kStepCcwDown, &v, &parsed, port) || !parsed) return false;
    *index = v;
    return true;
}

bool zeroSaveThroughBase(const QString& model)
{
    return lumirak::models::zeroSaveThroughBase(model.toStdString());
}

ZeroSaveResult saveZeroAngle(CalibrationPort& port, const QString& model, double deltaDeg, bool clockwise)
{
    ZeroSaveResult result;
    const QString failed = tr("保存角度校准失败！！");
    lumirak::LumirakDriver* d = port.driver();
    if (!d) {
        result.message = tr("连接雷达失败");
        return result;
    }
    const int total = 3;
    port.progress(1, total);
    d->resetDevice(kConsoleWaitMs);
    lumirak::timing::pauseMs(kResetSettleMs);
    port.progress(2, total);
    lumirak::timing::pauseMs(kBetweenStepsMs);

    ConfigConsole console(port, zeroSaveThroughBase(model));
    QString enterMessage;
    // The console entry gets a second try. From here on every way out goes through leave(), so the
    // device does not stay in its console.
    if (!console.enter(&enterMessage) && !console.enter(&enterMessage)) {
        console.leave();
        result.message = tr("开启校准模式失败");
        return result;
    }
    port.progress(3, total);
    // An entered console is not enough: unless the pass-through status is 1, no step command is
    // sent.
    if (console.passThroughStatus() != 1) {
        console.leave();
        result.message = tr("当前非矫正模式,请重新插拔设备");
        return result;
    }

    long index = 0;
    if (!readCorrectionIndex(*d, clockwise, &index, port)) {
        console.leave();
        result.message = failed;
        return result;
    }
    // Both ends start equal, so the result shows no change until a pass has been checked.
    result.indexBefore = result.indexAfter = index;
    // s is the change still to make, counted against the clockwise index: a positive s steps
    // the clockwise index down (0xC9) or the counter-clockwise one up (0xCA).
    const double current = index * kCorrectionStepDeg;
    const double target = current + deltaDeg;
    const long targetIndex = correctionIndex(target);
    double s = clockwise ? -deltaDeg : deltaDeg;
    // Progress runs in hundredths of a degree: for a change of 1.5 the total is 150, and with 1.25
    // left the bar stands at 25.
    const int steps = static_cast<int>(std::fabs(deltaDeg) * 100);
    port.progress(0, steps);
    port.logLine(QStringLiteral("zero correction: index %1, target index %2").arg(index).arg(targetIndex));

    // Starts at the index just read and changes only with a step reply that parsed. A lost reply
    // leaves it behind, and the comparison after the steps catches that.
    long readBack = index;
    int retries = 0;
    bool stored = false;
    // The bound holds even if the user keeps answering yes. Running out of passes leaves stored
    // false, so the save is reported as failed.
    for (int pass = 0; pass < kMaxZeroStepPasses; ++pass) {
        // Stops within half a step of the goal. A counter-clockwise change of 1.0 from index 10
        // takes four steps to 14. A change of 0.4 takes two, to 12, while the target of 2.9
        // degrees is index 11, so the next pass steps back once.
        while (s > 0.125) {
            bool parsed = false;
            long v = 0;
            s -= kCorrectionStepDeg;
            ++result.steps;
            if (stepIndex(*d, clockwise ? kStepCwDown : kStepCcwUp, &v, &parsed, port) && parsed) readBack = v;
            port.progress(static_cast<int>(steps - std::fabs(s) * 100), steps);
        }
        while (s < -0.125) {
            bool parsed = false;
            long v = 0;
            s += kCorrectionStepDeg;
            ++result.steps;
            if (stepIndex(*d, clockwise ? kStepCwUp : kStepCcwDown, &v, &parsed, port) && parsed) readBack = v;
            port.progress(static_cast<int>(steps - std::fabs(s) * 100), steps);
        }
        result.indexAfter = readBack;
        if (readBack == targetIndex) {
            std::string reply;
            // The store command is sent twice in a row, and only the answer to the second decides
            // whether the save succeeded.
            d->requestConsoleText(kConsoleStore, reply, kZeroStoreReplyBytes, kConsoleWaitMs);
            stored = d->requestConsoleText(kConsoleStore, reply, kZeroStoreReplyBytes, kConsoleWaitMs) == ResultOk;
            break;
        }
        // The rest is worked out again from the index the device reports, not from the steps sent.
        // The sign turns for clockwise, where a positive s lowers the index: target 14 with
        // read-back 13 gives -0.25, one step up.
        s = (targetIndex - readBack) * kCorrectionStepDeg * (clockwise ? -1 : 1);
        // The first two mismatches are corrected silently. From the third on the user is asked
        // each time, and a no ends the loop without storing.
        if (++retries > 2 &&
            !port.ask(tr("重复多次(%1, %2)， 不能校准零位， 是否继续？").arg(readBack).arg(targetIndex)))
            break;
    }
    console.leave();
    result.ok = stored;
    result.message = stored ? tr("保存角度校准成功！！") : failed;
    return result;
}

long parseBaudSwitchReply(const std::string& reply)
{
    QString text = fromDevice(reply);
    text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('!'));
    const QStringList pieces = text.split(QLatin1Char('('));
    // After the line ends and "!" are removed, "...(230400)" splits at "(" into two pieces, and
    // the second up to ")" is the rate. No bracket or a second "(" gives another count and so 0,
    // as does text that is not a number.
    if (pieces.size() != 2) return 0;
    bool ok = false;
    const long baud = pieces[1].split(QLatin1Char(')')).value(0).trimmed().toLong(&ok, 10);
    return ok ? baud : 0;
}

BaudSwitch switchBaudRate(CalibrationPort& port, bool alreadyInConsole)
{
    BaudSwitch out;
    // Set to the failure text up front, so each early return carries it. It is cleared only on
    // success.
    out.message = tr("切换波特率失败");
    lumirak::LumirakDriver* d = port.driver();
    if (!d) return out;
    std::string reply;
    // A caller already in the console skips both the scan stop and the entry, and goes straight to
    // the switch command.
    if (!alreadyInConsole) {
        d->stopScanning();
        port.refresh();
        if (d->requestConsoleText(kConsoleEnter, reply, kBaudEntryBytes, kConsoleWaitMs) != ResultOk) {
            lumirak::timing::pauseMs(kBaudEntryRetryMs);
            if (d->requestConsoleText(kConsoleEnter, reply, kBaudEntryBytes, kConsoleWaitMs) != ResultOk) return out;
        }
    }
    port.refresh();
    if (d->requestConsoleText(kBaudSwitch, reply, kBaudSwitchBytes, kConsoleWaitMs) != ResultOk) {
        port.refresh();
        if (d->requestConsoleText(kBaudSwitch, reply, kBaudSwitchBytes, kConsoleWaitMs) != ResultOk) return out;
    }
    out.baud = parseBaudSwitchReply(reply);
    // An answered switch still fails when its reply holds no readable rate, since the store needs
    // that number.
    out.ok = out.baud > 0;
    if (out.ok) out.message.clear();
    return out;
}

BaudSwitch storeBaudRate(CalibrationPort& port, long switchedBaud)
{
    BaudSwitch out;
    // The rate is passed back even when the store fails, so success must be read from ok.
    out.baud = switchedBaud;
    lumirak::LumirakDriver* d = port.driver();
    if (d) {
        std::string reply;
        auto store = [&] {
            int r = d->requestConsoleText(kConsoleStore, reply, kStoreReplyBytes, kConsoleWaitMs);
            if (r != ResultOk) {
                port.refresh();
                r = d->requestConsoleText(kConsoleStore, reply, kStoreReplyBytes, kConsoleWaitMs);
            }
            return r;
        };
        int r = store();
        // Firmware that puts the switched rate in force at once no longer hears the old
        // one: the line follows the module to the rate its switch reported.
        const uint32_t before = d->lineRate();
        // The second rate is tried only after the store went unanswered twice, and only if it is
        // known and differs from the present one. The store is repeated only if the line accepted
        // the change.
        if (r != ResultOk && switchedBaud > 0 && static_cast<uint32_t>(switchedBaud) != before &&
            d->setLineRate(static_cast<uint32_t>(switchedBaud)) == ResultOk) {
            port.logLine(QStringLiteral("the store went unanswered at %1 baud: trying at %2").arg(before).arg(switchedBaud));
            r = store();
            // If the new rate is unanswered too, the line goes back, so the reset below is sent at
            // the rate in use before.
            if (r != ResultOk) d->setLineRate(before);
        }
        // Sent whether or not the store was answered, at whichever rate the line now has.
        d->resetDevice(kConsoleWaitMs);
        out.ok = r == ResultOk;
    }
    out.message = out.ok ? tr("保存波特率成功, 当前波特率: %1").arg(switchedBaud) : tr("保存波特率失败");
    return out;
}

bool exposureSupported(const QString& model) { return lumirak::models::supportsExposure(model.toStdString()); }

bool switchExposureMode(lumirak::LumirakDriver& d, bool on, bool* active, CalibrationPort& port)
{
    // Relies on the caller's idea of the present state: when it already matches, nothing is sent
    // to the device.
    if (*active == on) return true;
    for (int i = 0; i < kMaxExposureToggles; ++i) {
        // The command only toggles, so the reply tells which state was reached, 0 meaning on. To
        // switch on, a reply of 1 leads to another toggle and a reply of 0 ends the loop. The
        // caller's flag follows each reply, even when the call fails in the end.
        uint8_t status = 0xFF;
        if (d.requestStatusByte(kExposureToggle, status, kConsoleWaitMs) != ResultOk) {
            port.refresh();
            if (d.requestStatusByte(kExposureToggle, status, kConsoleWaitMs) != ResultOk) return false;
        }
        *active = status == 0;
        if (*active == on) return true;
    }
    return false;
}

bool stepExposure(lumirak::LumirakDriver& d, bool up, uint8_t* value)
{
    // Sent once without a retry, since repeating a step whose answer was lost could move the
    // exposure twice.
    return d.requestStatusByte(up ? kExposureUp : kExposureDown, *value, kConsoleWaitMs) == ResultOk;
}

bool storeExposure(lumirak::LumirakDriver& d, CalibrationPort& port)
{
    uint8_t status = 0;
    // Any answer counts as stored, as the status byte itself is not examined. Sending the store
    // again does no harm, so it gets a second try.
    if (d.requestStatusByte(kExposureStore, status, kConsoleWaitMs) == ResultOk) return true;
    port.refresh();
    return d.requestStatusByte(kExposureStore, status, kConsoleWaitMs) == ResultOk;
}

bool thresholdSupported(const QString& model) { return lumirak::models::supportsThreshold(model.toStdString()); }

namespace {

// Collects the firmware's progress text until `marker` shows up or limitMs passes.
bool waitForText(lumirak::LumirakDriver& d, std::string& buffer, const std::vector<const char*>& markers,
                 int limitMs, CalibrationPort& port, int progressBase)
{
    lumirak::timing::Stopwatch watch;
    // The limit follows the timing scale, and the progress below divides by it again. At a scale
    // of 0.1 the 20 s limit becomes 2 s, and those 2 s still move the bar by 20.
    const int64_t limit = lumirak::timing::scaledMs(static_cast<uint32_t>(limitMs));
    while (watch.elapsedMs() <= limit) {
        // The pause comes before the read, so text arriving during the last wait is still looked
        // at before the limit ends the loop.
        lumirak::timing::pauseMs(kThresholdPollMs);
        port.refresh();
        size_t count = 0;
        if (d.readPendingText(buffer, count) == ResultOk && count > 0)
            for (const char* m : markers)
                if (buffer.find(m) != std::string::npos) return true;
        // The lower bound on the scale avoids a division by zero when pauses are scaled down to
        // nothing.
        const double seconds = watch.elapsedMs() / 1000.0 / std::max(lumirak::timing::scale(), 1e-6);
        port.progress(std::min(kThresholdProgressMax, progressBase + static_cast<int>(seconds)), kThresholdProgressMax);
    }
    return false;
}

}  // namespace

ThresholdResult adjustThresholds(CalibrationPort& port)
{
    ThresholdResult out;
    lumirak::LumirakDriver* d = port.driver();
    if (!d) {
        out.message = tr("雷达异常");
        return out;
    }
    port.progress(1, kThresholdProgressMax);
    std::string reply;
    if (d->requestConsoleText(kConsoleEnter, reply, kThresholdEntryBytes, kConsoleWaitMs) != ResultOk) {
        port.refresh();
        if (d->requestConsoleText(kConsoleEnter, reply, kThresholdEntryBytes, kConsoleWaitMs) != ResultOk) {
            d->resetDevice(kConsoleWaitMs);
            out.message = tr("进入调整模式失败");
            return out;
        }
    }
    port.progress(2, kThresholdProgressMax);
    std::string buffer;
    // The wait for "Enter" runs only when the command got no direct answer, so a late stage start
    // is still accepted. Stage 2 starts the same way with a longer limit.
    if (d->requestConsoleText(kThresholdStage1, buffer, kThresholdStartBytes, kConsoleWaitMs) != ResultOk &&
        !waitForText(*d, buffer, {"Enter"}, kStage1StartLimitMs, port, 2)) {
        d->resetDevice(kConsoleWaitMs);
        out.message = tr("进入调整模式失败");
        return out;
    }
    port.progress(3, kThresholdProgressMax);
    // Emptied before each wait, so that a marker left from an earlier step cannot end this one.
    buffer.clear();
    // A timeout here does not stop the procedure: stage 2 still runs, and the result is combined
    // at the end.
    const bool stage1 = waitForText(*d, buffer, {"Quit", "UUUU"}, kStageLimitMs, port, 3);
    lumirak::timing::pauseMs(kBetweenStagesMs);
    port.progress(24, kThresholdProgressMax);
    buffer.clear();
    if (d->requestConsoleText(kThresholdStage2, buffer, kThresholdStartBytes, kConsoleWaitMs) != ResultOk &&
        !waitForText(*d, buffer, {"Enter"}, kStage2StartLimitMs, port, 24)) {
        d->resetDevice(kConsoleWaitMs);
        out.message = tr("调整阈值失败()");
        return out;
    }
    port.progress(25, kThresholdProgressMax);
    buffer.clear();
    const bool stage2 = waitForText(*d, buffer, {"Quit", "UUUU"}, kStageLimitMs, port, 25);
    d->resetDevice(kConsoleWaitMs);
    port.progress(kThresholdProgressMax, kThresholdProgressMax);
    // Both stages must have shown their end marker. The device has been reset by now, as it also
    // is on each early return after the first console command.
    out.ok = stage1 && stage2;
    out.message = out.ok ? tr("调整阈值成功") : tr("调整阈值失败");
    return out;
}

}  // namespace cloudwend
