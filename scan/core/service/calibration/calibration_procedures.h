#pragma once
// The device side of calibration and tuning, widget-free: where a model keeps its zero
// correction, the wall measurement over one revolution, storing a correction change in the
// module's per-direction indices through the configuration console, the baud-rate switch
// and its store, the exposure mode and the threshold adjustment. The main window, the
// command-line tool and the tests run the same code through CalibrationPort.
//
// Every procedure expects the acquisition stopped and the driver connected without
// scanning; every wait is bounded and every pause goes through lumirak::timing.
#include <QString>
#include <vector>

#include "service/config_console.h"
#include "protocol.h"
#include "service/calibration/wall_measurement.h"

namespace cloudwend {

// Nothing beyond the common port: progress of a long step, the question whether to go on.
class CalibrationPort : public ServicePort {};

// Where a model keeps its zero correction.
enum class CorrectionHome {
    DeviceIndex,  // the module's indices; the device turns its own angles
    HostDevice,   // host-corrected model, firmware 1.2 or newer: indices in the device, added by the host
    HostFile,     // host-corrected model, older firmware: the calibration file, added by the host
    None,         // "Z7V": no zero correction (its save action stores a baud switch)
};
bool firmwareBefore12(int major, int minor);
CorrectionHome correctionHome(const QString& model, int major, int minor);
const char* correctionHomeName(CorrectionHome home);

// One revolution as the display shows it (correction added, display filters off, points
// nearer than 1 cm left out) through the extractor and the wall search.
WallMeasurement measureRevolution(LineSegmentExtractor& extractor, const node_info* nodes, int size,
                                  const QString& model, double correctionDeg);

// Starts scanning, takes one whole revolution (the first, which may start mid-turn, is
// skipped; merged turns and fragments are passed over, judged by their angles) and stops
// scanning; empty when none arrived within the bounded tries.
std::vector<node_info> takeRevolution(lumirak::LumirakDriver& driver);

// Console step codes of the zero-correction indices (each answers "key=index").
constexpr uint8_t kStepCwUp = 0xC8, kStepCwDown = 0xC9, kStepCcwUp = 0xCA, kStepCcwDown = 0xCB;
// Passes of the step-and-check loop after which a save gives up without asking again.
constexpr int kMaxZeroStepPasses = 12;

// The index a step reply reports: the value after the last "=" of the last line naming a
// correction key (AngleCorrectForRun..., AngleAdj), else of the first line holding "=",
// trimmed; false without one. A reply may carry a second key=value line.
bool parseIndexReply(const std::string& reply, long* index);

// Reads one direction's index by stepping away and back; false when the second reply
// did not parse.
bool readCorrectionIndex(lumirak::LumirakDriver& driver, bool clockwise, long* index, CalibrationPort& port);

struct ZeroSaveResult {
    bool ok = false;
    QString message;     // the text for the user
    long indexBefore = 0;
    long indexAfter = 0;
    int steps = 0;       // step commands sent
};

// Moves the index of the given direction by deltaDeg (rounded towards zero to the quarter
// degree of the target) and stores it: console entry on the model's path, read the index,
// step, check the read-back (asking whether to go on after three mismatches, bounded by
// kMaxZeroStepPasses), store (0xD5 twice), leave the console (device reset).
ZeroSaveResult saveZeroAngle(CalibrationPort& port, const QString& model, double deltaDeg, bool clockwise);

// The console path of the zero save: false (direct) when the model name holds "Z", "N7",
// "K5", "W5" or "K3".
bool zeroSaveThroughBase(const QString& model);

// Baud switch (0xEE): the new rate from the reply "...(230400)!\r\n"; 0 when the reply
// does not hold exactly one "(".
long parseBaudSwitchReply(const std::string& reply);

struct BaudSwitch {
    bool ok = false;
    long baud = 0;
    QString message;
};
// Enters the console (when not already pending) and asks the module for the next rate.
BaudSwitch switchBaudRate(CalibrationPort& port, bool alreadyInConsole);
// Stores a pending switch (0xD5, once more on failure) and resets the device; the module
// talks at the new rate from the restart on.
BaudSwitch storeBaudRate(CalibrationPort& port, long switchedBaud);

// Exposure mode (models "N7Max", "N7F"): toggles (0x95) until the device reports the
// requested state, at most kMaxExposureToggles times; a failed send is retried once.
constexpr int kMaxExposureToggles = 6;
bool exposureSupported(const QString& model);
bool switchExposureMode(lumirak::LumirakDriver& driver, bool on, bool* active, CalibrationPort& port);
bool stepExposure(lumirak::LumirakDriver& driver, bool up, uint8_t* value);
bool storeExposure(lumirak::LumirakDriver& driver, CalibrationPort& port);

// Threshold adjustment (models "K7", "K8"): both firmware stages with their bounded waits.
struct ThresholdResult {
    bool ok = false;
    QString message;
};
bool thresholdSupported(const QString& model);
ThresholdResult adjustThresholds(CalibrationPort& port);

}  // namespace cloudwend
