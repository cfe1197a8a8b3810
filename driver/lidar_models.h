#pragma once
// The model catalogue: model codes and names, sample rates behind each sample-rate code,
// the per-model sample time and decoding switches, and the model-name tests. Every other
// part of the program asks here; there are no other copies of these tables.
#include <cstdint>
#include <string>
#include <vector>

namespace lumirak {

enum LidarModel : uint8_t {
    ModelH7 = 1,
    ModelV3 = 2,
    ModelH5 = 3,
    ModelN7 = 4,
    ModelK7 = 5,
    ModelZ7 = 6,
    ModelK7Max = 7,
    ModelH7Max = 8,
    ModelK5NN3 = 9,
    ModelK30 = 10,
    ModelN7F = 11,
    ModelN5 = 12,
    ModelK8 = 13,
    ModelK5L = 14,
    ModelK5 = 15,
    ModelK5D = 16,
    ModelK7F = 17,
    ModelK7D = 18,
    ModelK3 = 19,
    ModelVK36 = 100,
    ModelVK40 = 101,
    ModelVK90 = 102,
};

namespace models {

// "Unknown" for any code not in the table (0, 20..99, above 102).
std::string name(int code);
// Every known code, ascending.
const std::vector<int>& knownCodes();

// Sample rates in samples per second behind codes 0..3; empty when the model does not
// report a sample-rate code (then the acquisition does not read it).
const std::vector<int>& sampleRates(int code);
bool readsSampleRate(int code);
// The code the acquisition goes on with when both reads of the sample rate fail.
int sampleRateCodeOnReadFailure(int code);
// "4K", "16K", ... for a model's sample-rate code; empty when the code is not expected.
std::string sampleRateLabel(int code, int rateCode);

// Time between two samples for the driver's stamps: 1e9 / rate, truncated; the rate is
// sampleRateByName of the catalogue name (pointTimeNs) or of the name the start-up refined
// it to (pointTimeNsByName: a K3 on a code-9 board samples at the K3's rate).
uint32_t pointTimeNs(int code, int rateCode);
uint32_t pointTimeNsByName(const std::string& modelName, int rateCode);
// True when the driver must read the sample-rate code before it can time the samples (K7,
// K7Max, H7Max, K8). The VK family is timed at 20K while its code is unknown, as the
// acquisition goes on after two failed reads.
bool timingNeedsSampleRate(int code);

// Decoding switches by the reported code.
bool halfMillimetreByCode(int code);        // K8, K7F, VK family
bool angleCorrectionOffByCode(int code);    // VK family (time of flight)
bool isTimeOfFlight(int code);

// Model-name rules (case-sensitive substrings of the selected model name, so user entries
// such as "K7(230400)" follow their model). tests/driver/lidar_models_test.cpp has a row
// for every catalogue and start-up name.
bool readsMotorDirection(const std::string& modelName);      // "K7" or "H7"
bool settlesHeartbeat(const std::string& modelName);         // "K7" or "H7Max"
bool angleCorrectionOffByName(const std::string& modelName); // "VK"
bool halfMillimetreByName(const std::string& modelName);     // "VK40"
// The host adds the zero correction itself: the K5-NN-3 boards (code 9, also named W5-NN-3
// or K3) and the K3 (code 19). "K3" followed by a digit is another board (K30, K30F, VK36):
// those turn their angles by their stored indices like every other model.
bool hostCorrectedZero(const std::string& modelName);
// The unit keeps a zero offset readable with 0x93 (signed quarter degrees) as a code-9
// board (K5-NN-3, W5-NN-3, K3) with firmware above 1.1, and as a K3 (code 19) from the same
// firmware on, where the host stores its calibration in the device (hostCorrectedZero).
// Others (K30, K30F, VK36 among them, whose names contain "K3") are not asked: a silent
// unit would cost two timeouts and another answer would turn the whole view.
bool readsZeroOffset(int code, int firmwareMajor, int firmwareMinor);
// The configuration console's path: true when the module sits behind a base board and is
// reached through the base's pass-through; false (no "Z7", "N" or "-NN" in the name) when
// the console of the first board on the line is used directly.
bool consoleThroughBase(const std::string& modelName);
// The zero save's console path: direct when the name holds "Z", "N7", "K5", "W5" or "K3",
// through the base otherwise. It differs from consoleThroughBase for K3, K30, K30F, K5,
// K5L, K5D, VK36, Z5, Z5V, VZ9, VZ50, JZ (direct here) and N5, N5-EN, N5(3U), VN5
// (through the base here); each is kept where it is used.
bool zeroSaveThroughBase(const std::string& modelName);
// Two-board units: a base board in front of the module ("K", "W" or "H7" in the name). The
// upgrade runs through the base, the frequency control steps the motor, the start-up
// reads frequency, protection and direction, and the unlocked toolbar rotates the zero.
// Where this and consoleThroughBase disagree (K5-NN-3, W5-NN-3, Z5, VZ9, JQ, ...) each is
// kept where it is used.
bool hasBase(const std::string& modelName);
// The firmware tab's file choice takes a base ("-P-") package: "K" or "H7" in the name.
// W5-NN-3 has a base (hasBase) but its file choice takes the module package only.
bool choosesBasePackage(const std::string& modelName);
// The base of these units carries its own USB bridge (0483:5740), which cannot carry an
// upgrade: "K" or "W" in the name.
bool hasOwnUsbBridge(const std::string& modelName);
// "Z7V": after an upgrade the module starts at the rate its start-up text names, and the
// host follows it before the verification.
bool needsRateFollowUp(const std::string& modelName);
// "Z7V": unlocking the toolbar offers the baud-rate switch (switch, then save) instead of
// the zero calibration; there is no zero correction and no baseline, and the save action
// stays enabled while idle to store a pending switch.
bool switchesBaudWhenUnlocked(const std::string& modelName);
// "Z7V": the frequency buttons send the unit's one-way step commands.
bool stepsFrequencyOneWay(const std::string& modelName);
bool supportsExposure(const std::string& modelName);   // "N7Max" or "N7F"
bool supportsThreshold(const std::string& modelName);  // "K7" or "K8"
// Lidars that stream from power-up and answer no commands ("Z7V", "N5", "VZ", "JZ", "VN5",
// "Z5", "JQ").
bool singleChannel(const std::string& modelName);
// Single-channel decoding: plain millimetres ("VZ", "VN5") and no angle correction ("VZ",
// "VN5", "Z7V").
bool singleChannelPlainMillimetre(const std::string& modelName);
bool singleChannelAngleCorrectionOff(const std::string& modelName);

// ---- rules of the main window's live view ------------------------------------------------

// Which of the tool bar's device actions the start-up selection leaves on.
enum class ToolbarFamily : uint8_t {
    Commanded = 0,            // frequency, sample-rate and calibration actions offered
    SingleLine = 1,           // "Z7", "N" or "Z5" in the name: none of these (Z7V still steps its frequency)
    SingleLineNoFilters = 2,  // "N5" or "Z5" besides: no sun and glass filters and no unlock either
};
ToolbarFamily toolbarFamily(const std::string& modelName);
// On identification: the K and W families ("K" or "W" in the name) draw their zero at three
// quarters of a turn and offer the threshold adjustment.
bool azimuthOriginAtThreeQuarterTurn(const std::string& modelName);
bool offersThresholdAdjustment(const std::string& modelName);
// The zero calibration looks at the wall across 0 degrees rather than 180: "K" or "W".
bool wallAcrossZero(const std::string& modelName);
// 10-bit intensities, the intensity chart runs to 1023: "JZ", "K7F" or "K30F".
bool tenBitIntensity(const std::string& modelName);
// The display takes the sample's quality byte as the intensity at full scale: "JZ", "K7F",
// "N5-E" or "K30F". Unlike tenBitIntensity this holds for N5-E (N5-EN) too; each is kept
// where it is used.
bool intensityFullScale(const std::string& modelName);
// The distance filter is offered on identification: "JQ" or "K7-UU".
bool offersDistanceFilter(const std::string& modelName);
// The exposure-mode action is offered on identification: "N5-E" (K8 through identifiedRate).
bool offersExposureMode(const std::string& modelName);
// The exposure-mode action does nothing: "N5-E", "W5", "K5" or "K3".
bool exposureModeFixed(const std::string& modelName);
// A healthy time-of-flight unit ("VK") keeps its power-loss protection as it is when the
// start-up connects (after a failed health check it is settled like any base unit's).
bool keepsProtectionWhenHealthy(const std::string& modelName);

// What the window takes from a device identification by name and sample-rate code.
struct IdentifiedRate {
    int samplesPerSecond = 4000;
    bool exposureMode = false;  // K8: the exposure-mode action is offered
    bool sunGlass = false;      // N5(3U): sun and glass returns flagged
    bool timeOfFlight = false;  // VK: angle correction off, half-millimetre words on
};
// The one rate table (samples per second by model name and sample-rate code) behind the
// driver's sample time (pointTimeNs, by the catalogue name), the identification's label
// and the label after a sample-rate switch. Where the descriptions disagree:
//   K8 code 0 8000 (the sample-rate list and the 125000 ns sample time agree; not 10K);
//   VK family 10000/16000/18000/20000 by code, 20000 when the code is unknown (VK36 is not
//   a K3: no 9K); K30 10000 (its sample time); K30F 5000 (a K7F board, code 17's sample
//   time); K3 9000; K7Max follows K7's list (4000/8000/9000) in its timing too; Z7, K5,
//   K5L, K5-NN-3, W5-NN-3, K7F 5000; K5D and K7D 4000; H7 names 4000/6000; N5(3U) and Z5
//   3000; everything else 4000.
int sampleRateByName(const std::string& modelName, int rateCode);
// The identification's rate (sampleRateByName) and the flags its rules carry.
IdentifiedRate identifiedRate(const std::string& modelName, int rateCode);
// The rate a device runs at after the sample-rate switch: the same table.
int switchedSampleRate(const std::string& modelName, int rateCode);

// Models whose rate the live view derives from the points in a revolution and the scan
// frequency f (0.1 Hz units): f * 36 at 360 points, f * 48 at 480.
enum class RevolutionRate : uint8_t {
    None = 0,
    From360Or480 = 1,  // "N7Max" or "N7F"
    From360 = 2,       // "JZ"
};
RevolutionRate rateFromRevolution(const std::string& modelName);

// ---- the start-up list --------------------------------------------------------------------

struct StartupModel {
    const char* name;
    int defaultBaud;     // baud rate the start-up dialog uses unless a user entry or address says otherwise
    bool intensity;      // 3-byte samples with an intensity byte
    bool inSettingsBox;  // offered by the settings dialog's model box too (all but JZ and K7-UU)
};
// The start-up dialog's selectable models, in combo-box order (the settings dialog's model
// box shows those with inSettingsBox, in the same order).
const std::vector<StartupModel>& startupModels();

// The name the start-up gives a device that reported `code`, from the catalogue name and
// the dialog's choice: N7 -> "N7Max" with intensity, "N7F" at 153600 baud; K7 -> "K7-UU"
// when chosen and the firmware is 2.34 or later; K5-NN-3 -> "W5-NN-3" or "K3" when chosen;
// K7F -> "K30F" when chosen.
std::string startupName(int code, const std::string& chosenText, int baud, bool intensity, int firmwareMajor,
                        int firmwareMinor);
// Names the start-up derives from the line settings rather than from the chosen text
// ("N7Max", "N7F"): the dialog keeps the user's text for them.
bool namedByLineSettings(const std::string& modelName);
// Index in `names` for a stored model name: the first equal name (ignoring case), else the
// first name contained in it, or the last for "Z7V" and "N7" names (N7Max over N7); -1 when none.
int matchModelName(const std::vector<std::string>& names, const std::string& modelName);

// The model codes a unit sold under `modelName` reports in its identification record: the
// catalogue code of a catalogue name, plus the codes the start-up refines into that name
// (N7Max and N7F from 4, K7-UU from 5, W5-NN-3 and K3 from 9, K30F from 17). A user entry
// ("K7(230400)") counts as the longest known name it starts with. Empty when no code is
// tied to the name (the single-channel names outside the catalogue): then any code fits.
std::vector<int> reportedCodes(const std::string& modelName);
// True when a unit reporting `code` may be the `modelName` the user chose.
bool codeFitsName(int code, const std::string& modelName);
// The known names (catalogue and start-up list) a unit reporting `code` may be sold as,
// in catalogue order, start-up names after them.
std::vector<std::string> namesForCode(int code);

}  // namespace models
}  // namespace lumirak
