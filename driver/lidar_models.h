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

// Time between two samples for the driver's stamps: 1e9 / rate, truncated.
uint32_t pointTimeNs(int code, int rateCode);
// True when the driver must read the sample-rate code before it can time the samples.
bool timingNeedsSampleRate(int code);

// Decoding switches by the reported code.
bool halfMillimetreByCode(int code);        // K8, K7F, VK family
bool angleCorrectionOffByCode(int code);    // VK family (time of flight)
bool isTimeOfFlight(int code);

// Model-name tests (case-sensitive substrings of the selected model name).
bool readsMotorDirection(const std::string& modelName);      // "K7" or "H7"
bool settlesHeartbeat(const std::string& modelName);         // "K7" or "H7Max"
bool angleCorrectionOffByName(const std::string& modelName); // "VK"
bool halfMillimetreByName(const std::string& modelName);     // "VK40"
// The configuration console's path: true when the module sits behind a base board and is
// reached through the base's pass-through; false (no "Z7", "N" or "-NN" in the name) when
// the console of the first board on the line is used directly.
bool consoleThroughBase(const std::string& modelName);
// The firmware upgrade's view: the unit has a base board in front of the module ("K", "W"
// or "H7" in the name). The two rules disagree for some names (K5-NN-3, W5-NN-3, Z5, VZ9,
// JQ, ...); each is kept where it is used.
bool upgradeHasBase(const std::string& modelName);

}  // namespace models
}  // namespace lumirak
