// cloudwend-cli calibrate: reads the zero correction where the model keeps it, measures
// the front wall's deviation from one revolution, sets and stores a new correction.
#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <vector>

#include "shell/c_numbers.h"
#include "service/calibration/calibration_procedures.h"
#include "service/calibration/calibration_store.h"
#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "startup/device_probe.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "terminal_port.h"

namespace cli {

namespace {

// Works out the zero correction in force, optionally measures or accepts a new one, and stores it
// only on --save. The model and firmware decide the correction's home, which sets how the old
// value is read, whether the host adds it to the angles, and how a new one is written. The value
// before, the part added by the host and the motor direction are therefore settled first, since
// measuring and saving both depend on them. Once connected, each early return disconnects the
// driver first.
const char* kCalibrateAbout =
    "Usage: cloudwend-cli calibrate --port PORT --model NAME [--baud N] [--measure] [--set DEGREES] [--save] [--yes]\n"
    "Shows the zero correction in force and where the model keeps it (the device's indices,\n"
    "or the calibration file for host-corrected models with firmware before 1.2). The\n"
    "correction is added to every angle: a unit mounted turned by +z degrees needs +z.\n"
    "  --measure   take one revolution and measure the wall square to the zero direction\n"
    "              (across 0 degrees for K and W models, across 180 degrees for the others)\n"
    "  --set DEG   the new correction in degrees (instead of the measured one)\n"
    "  --save      store the new correction where the model keeps it (device storage goes\n"
    "              through the configuration console and restarts the device)\n"
    "Prints the correction before and after. Exit 1 when the device fails or cannot store.\n";

const std::string kCalibrateOptions = std::string(
    "  --measure       measure the wall deviation from one revolution\n"
    "  --set DEG       new zero correction in degrees\n"
    "  --save          store the new correction\n") + kYesOptionHelp;


// Gives the calibration procedures their driver, log and progress display; the --yes flag goes to
// the base class. It holds the driver by reference, so the driver must outlive it.
class CliCalibrationPort : public TerminalPort<cloudwend::CalibrationPort> {
public:
    CliCalibrationPort(lumirak::LumirakDriver& d, bool yes) : TerminalPort(yes), driver_(d) {}
    lumirak::LumirakDriver* driver() override { return &driver_; }
    // Goes to stderr so that stdout holds just the results; lines that are blank after trimming
    // are dropped.
    void logLine(const QString& line) override
    {
        const QString t = line.trimmed();
        if (!t.isEmpty()) std::fprintf(stderr, "calibrate: %s\n", t.toUtf8().constData());
    }
    void progress(int value, int maximum) override
    {
        // A maximum of zero or less gives no meaningful step count, so nothing is printed.
        if (maximum > 0) printProgress("calibrate: step " + std::to_string(value) + "/" + std::to_string(maximum));
    }

private:
    lumirak::LumirakDriver& driver_;
};

// Only converts to UTF-8 and translates nothing itself. The copy into std::string is made before
// the temporary byte array is destroyed.
std::string english(const QString& text) { return text.toUtf8().constData(); }

}  // namespace

int cmdCalibrate(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    // Zero or more is a finished exit code, for help or a usage error; -1 means args and target
    // are filled.
    const int done = readDeviceCommand(argv, {"set"}, {"measure", "save", "yes"}, kCalibrateAbout, kCalibrateOptions.c_str(),
                                       &args, &target);
    if (done >= 0) return done;
    double setDeg = 0;
    const bool haveSet = args.has("set");
    if (haveSet && (!parseDouble(args.value("set"), &setDeg) || std::fabs(setDeg) > 180)) {
        printError("--set must be a number of degrees from -180 to 180");
        return kExitUsage;
    }
    const bool measure = args.has("measure"), save = args.has("save");
    if (save && !measure && !haveSet) {
        printError("--save needs a new correction: --measure or --set DEGREES");
        return kExitUsage;
    }

    // QCoreApplication keeps references to argc and argv, so these locals are declared before it
    // and outlive it.
    int argc = 1;
    char name[] = "cloudwend-cli";
    char* argvq[] = {name, nullptr};
    QCoreApplication app(argc, argvq);
    // With a decimal-comma locale the printf calls below would show 1,25 instead of 1.25.
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment

    lumirak::LumirakDriver driver;
    driver.setIntensityMode(target.intensity);
    if (!connectDriver(driver, target)) return kExitDevice;
    cloudwend::probe::Identity id;
    // True means the decoding was set from the model name alone. No identity is requested then, so
    // the firmware and serial number in id keep their initial values.
    if (cloudwend::probe::applyDecodingForModel(driver, target.model)) {
        id.model = target.model;  // single-channel: nothing can be asked of it
    } else {
        cloudwend::probe::Expectation expect;
        expect.comboText = target.model;
        expect.intensity = target.intensity;
        expect.baud = static_cast<int>(target.number);
        if (!cloudwend::probe::identify(driver, expect, id)) {
            printError("the device on " + target.port + " did not answer the device information request");
            driver.disconnect();
            return kExitDevice;
        }
    }
    const QString model = target.model;
    const cloudwend::CorrectionHome home = cloudwend::correctionHome(model, id.major, id.minor);
    // Stays clockwise when the model does not report a direction or the request fails. The
    // direction is passed to both the index read and the save, so it must be known before either.
    bool clockwise = true;
    if (lumirak::models::readsMotorDirection(model.toStdString())) {
        uint8_t dir = 0;
        if (driver.requestMotorDirection(dir, 2000) == ResultOk) clockwise = dir == 0;
    }
    std::printf("model: %s, firmware %d.%d, serial %s, motor %s\n", model.toUtf8().constData(), id.major, id.minor,
                id.serialNum.toUtf8().constData(), clockwise ? "clockwise" : "counter-clockwise");
    std::printf("correction kept in: %s\n", cloudwend::correctionHomeName(home));

    CliCalibrationPort port(driver, args.has("yes"));
    // The correction in force, and the part of it the host adds to the angles it receives.
    double before = 0, hostAdded = 0;
    cloudwend::CalibrationStore store;
    switch (home) {
    // Leaves the correction at 0. Measuring still works for such a model; only --save is refused
    // further down.
    case cloudwend::CorrectionHome::None:
        break;
    case cloudwend::CorrectionHome::HostFile:
        store.load();
        if (store.loadedFallback())
            std::printf("calibration file: %s (the data folder has none; a save writes %s)\n",
                        store.loadedFrom().toUtf8().constData(), store.path().toUtf8().constData());
        // The file is keyed by serial number, and the host applies the value, so both variables
        // take it.
        before = hostAdded = store.correctionFor(id.serialNum);
        break;
    case cloudwend::CorrectionHome::HostDevice:
        // The device supplied this value with its identity, but the host still adds it to the
        // angles.
        before = hostAdded = id.angleOffset;
        break;
    case cloudwend::CorrectionHome::DeviceIndex: {
        // No plain read command: the index is read through the console by stepping away and back.
        cloudwend::ConfigConsole console(port, cloudwend::zeroSaveThroughBase(model));
        QString message;
        long index = 0;
        // Entering is tried a second time only if the first attempt fails.
        const bool entered = console.enter(&message) || console.enter(&message);
        // The index is read only after the console was entered and reports pass-through status 1;
        // otherwise the && chain stops early.
        const bool read = entered && console.passThroughStatus() == 1 &&
                          cloudwend::readCorrectionIndex(driver, clockwise, &index, port);
        // Runs whether or not the read worked, ahead of the failure return.
        console.leave();
        endProgress();
        if (!read) {
            printError("cannot read the device's correction index through the configuration console");
            driver.disconnect();
            return kExitDevice;
        }
        // With quarter-degree steps an index of 6 is 1.50 degrees. hostAdded stays 0 because the
        // host adds nothing to this model's angles.
        before = index * cloudwend::kCorrectionStepDeg;
        break;
    }
    }
    std::printf("correction before: %+.2f deg\n", before);

    double after = before;
    if (measure) {
        const std::vector<node_info> rev = cloudwend::takeRevolution(driver);
        if (rev.empty()) {
            printError("no complete revolution arrived in time");
            driver.disconnect();
            return kExitDevice;
        }
        cloudwend::LineSegmentExtractor extractor;
        // Gets hostAdded rather than before: a correction held as a device index is not the host's
        // to add, and adding it here would count it twice.
        const cloudwend::WallMeasurement m =
            cloudwend::measureRevolution(extractor, rev.data(), static_cast<int>(rev.size()), model, hostAdded);
        if (!m.wall.found) {
            printError("no wall square to the zero direction found (" + std::to_string(m.segments.size()) +
                       " straight segments in " + std::to_string(rev.size()) + " points)");
            driver.disconnect();
            return kExitDevice;
        }
        const double deviationDeg = m.wall.deviationRad * 180.0 / 3.141592653589793;
        // Takes the old correction in degrees but the deviation in radians, not the converted
        // value printed below.
        after = cloudwend::correctedAfterMeasurement(before, m.wall.deviationRad);
        // The segment index may be used only because wall.found was checked above.
        const auto& wall = m.segments[static_cast<size_t>(m.wall.segment)];
        std::printf("wall: %.3f m long, %s\n", wall.length,
                    cloudwend::wallAcrossZero(model.toStdString()) ? "across 0 deg" : "across 180 deg");
        std::printf("wall deviation with the correction in force: %+.2f deg\n", deviationDeg);
        std::printf("mounting rotation: %+.2f deg (the scene appears turned by %+.2f deg without correction)\n",
                    after, -after);
        std::printf("correction to store: %+.2f deg (added to every angle)\n", after);
    }
    // When both options are given, --set wins: the measurement is printed, but the given value is
    // the one stored.
    if (haveSet) after = setDeg;

    if (!save) {
        driver.disconnect();
        std::printf("correction after: %+.2f deg (not stored)\n", measure || haveSet ? after : before);
        return kExitOk;
    }
    if (home == cloudwend::CorrectionHome::None) {
        driver.disconnect();
        printError("model " + model.toStdString() + " cannot store a zero correction");
        return kExitDevice;
    }
    // The device save takes a change, not a target: from 1.50 to 2.25 degrees it is +0.75, or
    // three quarter-degree steps.
    const double delta = after - before;
    // A change below one step cannot be stored in the device: from 1.50 to 1.60 nothing is
    // written, and the command still succeeds. The host file is exempt because it is given the new
    // value itself.
    if (std::fabs(delta) < cloudwend::kCorrectionStepDeg && home != cloudwend::CorrectionHome::HostFile) {
        driver.disconnect();
        std::printf("%s\n", english(QCoreApplication::translate("MainWindow", "当前矫正角度为零， 无需矫正")).c_str());
        std::printf("correction after: %+.2f deg (unchanged: the device stores quarter degrees)\n", before);
        return kExitOk;
    }
    int code = kExitOk;
    // Starts at the old value, so after a failed save the last line still reports the correction
    // from before.
    double stored = before;
    if (home == cloudwend::CorrectionHome::HostFile) {
        QString error;
        if (store.save(id.serialNum, after, &error)) {
            stored = after;
            std::printf("stored in %s\n", store.path().toUtf8().constData());
        } else {
            printError("cannot store the correction: " + error.toStdString());
            code = kExitDevice;
        }
    } else {
        const cloudwend::ZeroSaveResult r = cloudwend::saveZeroAngle(port, model, delta, clockwise);
        endProgress();
        if (r.ok) {
            // Computed from the index the device ended on, so the printed value shows the rounding
            // to whole steps rather than the requested angle.
            stored = r.indexAfter * cloudwend::kCorrectionStepDeg;
            std::printf("device index (%s): %ld -> %ld\n", clockwise ? "clockwise" : "counter-clockwise",
                        r.indexBefore, r.indexAfter);
        } else if (port.unanswered()) {
            // A question left without an answer has its own exit path, which skips the final
            // correction line.
            driver.disconnect();
            return exitUnanswered();
        } else {
            printError("cannot store the correction in the device: " + english(r.message));
            code = kExitDevice;
        }
    }
    driver.disconnect();
    std::printf("correction after: %+.2f deg\n", stored);
    return code;
}

}  // namespace cli
