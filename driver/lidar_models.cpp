/*
 * Answers questions about a lidar model along two routes: by reported integer code, through
 * kModels and switches, and by name, through case-sensitive substring tests. name() joins them: it
 * turns a code into the catalogue name, which startupName() may refine, sampleRateByName() maps to
 * a rate and pointTimeNsByName() to a sample time. The way back runs from a chosen name through
 * knownNameOf() and reportedCodes() to codeFitsName() and namesForCode(). The tables are constant
 * and the lists derived from them are built on first use, so calls need no order. Short names sit
 * inside longer ones, so the order of tests decides results.
 */
#include "lidar_models.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace lumirak {
namespace models {

namespace {

struct ModelEntry {
    int code;
    const char* name;
};

// Codes as the devices report them in their identification record.
const ModelEntry kModels[] = {
    {1, "H7"},   {2, "V3"},   {3, "H5"},    {4, "N7"},      {5, "K7"},    {6, "Z7"},   {7, "K7Max"},
    {8, "H7Max"}, {9, "K5-NN-3"}, {10, "K30"}, {11, "N7F"}, {12, "N5"},   {13, "K8"},  {14, "K5L"},
    {15, "K5"},  {16, "K5D"}, {17, "K7F"},  {18, "K7D"},    {19, "K3"},   {100, "VK36"}, {101, "VK40"},
    {102, "VK90"},
};

// Samples per second by sample-rate code: one table for the acquisition's rate line, the
// driver's sample time and the window's labels (sampleRateByName).
const std::vector<int> kNoRates;
// The position in each list is the sample-rate code, so entries must not be sorted or dropped:
// code 2 on a K7 means 9000.
const std::vector<int> kK7Rates = {4000, 8000, 9000};
const std::vector<int> kH7MaxRates = {4000, 6000};
const std::vector<int> kK8Rates = {8000, 16000, 18000, 20000};
const std::vector<int> kVkRates = {10000, 16000, 18000, 20000};

// An unexpected code gives the caller's fallback: for a K8 name, code 2 yields 18000 and code 4
// yields 4000.
int byCode(const std::vector<int>& rates, int rateCode, int fallback)
{
    return (rateCode >= 0 && rateCode < static_cast<int>(rates.size())) ? rates[static_cast<size_t>(rateCode)]
                                                                         : fallback;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool containsAny(const std::string& s, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (contains(s, p)) return true;
    return false;
}

}  // namespace

std::string name(int code)
{
    for (const auto& m : kModels)
        if (m.code == code) return m.name;
    // This text holds none of the substrings sampleRateByName() tests, so pointTimeNs(0, 0) ends
    // at the default 4000 samples per second, 250000 ns.
    return "Unknown";
}

const std::vector<int>& knownCodes()
{
    // Built once, on the first call; the static outlives the call, so the returned reference stays
    // valid. The codes come out ascending because kModels is, which new entries have to preserve.
    static const std::vector<int> codes = [] {
        std::vector<int> v;
        for (const auto& m : kModels) v.push_back(m.code);
        return v;
    }();
    return codes;
}

// Relies on the VK codes being contiguous (100 to 102). sampleRates() and the decoding switches by
// code build on this test, so a VK code outside the range would need it widened.
bool isTimeOfFlight(int code) { return code >= ModelVK36 && code <= ModelVK90; }

const std::vector<int>& sampleRates(int code)
{
    switch (code) {
    case ModelK7:
    case ModelK7Max: return kK7Rates;
    case ModelH7Max: return kH7MaxRates;
    case ModelK8: return kK8Rates;
    default: return isTimeOfFlight(code) ? kVkRates : kNoRates;
    }
}

bool readsSampleRate(int code) { return !sampleRates(code).empty(); }

// Code 3 selects 20000 in kVkRates, the rate sampleRateByName() also falls back to for VK names.
// Code 0 selects the first entry of the other lists, such as 8000 for a K8.
int sampleRateCodeOnReadFailure(int code) { return isTimeOfFlight(code) ? 3 : 0; }

std::string sampleRateLabel(int code, int rateCode)
{
    const auto& rates = sampleRates(code);
    if (rateCode < 0 || rateCode >= static_cast<int>(rates.size())) return std::string();
    return std::to_string(rates[static_cast<size_t>(rateCode)] / 1000) + "K";
}

uint32_t pointTimeNs(int code, int rateCode) { return pointTimeNsByName(name(code), rateCode); }

uint32_t pointTimeNsByName(const std::string& n, int rateCode)
{
    // The divisor cannot be zero, since every branch of sampleRateByName() returns a positive
    // rate. 9000 gives 111111 ns and 18000 gives 55555 ns.
    return 1000000000u / static_cast<uint32_t>(sampleRateByName(n, rateCode));
}

int sampleRateByName(const std::string& n, int rateCode)
{
    // The time-of-flight family first: "VK36" also contains "K3".
    if (contains(n, "VK")) return byCode(kVkRates, rateCode, 20000);
    // From here longer names go before the shorter ones they contain: K30F, K30, then K3; K5D, K7D
    // and K7F before K5 and K7. With K3 tested first, a K30 would get 9000.
    if (contains(n, "K30F")) return 5000;  // a K7F board
    if (contains(n, "K30")) return 10000;
    if (contains(n, "K3")) return 9000;
    if (contains(n, "K5D") || contains(n, "K7D")) return 4000;
    if (containsAny(n, {"Z7", "K5-NN-3", "W5-NN-3", "K7F", "K5"})) return 5000;
    if (contains(n, "K7")) return byCode(kK7Rates, rateCode, 4000);
    if (contains(n, "H7")) return byCode(kH7MaxRates, rateCode, 4000);
    if (contains(n, "K8")) return byCode(kK8Rates, rateCode, 4000);
    if (containsAny(n, {"N5(3U)", "Z5"})) return 3000;
    return 4000;
}

// A new model whose rate must be known before timing has to be added here as well as in
// sampleRates().
bool timingNeedsSampleRate(int code)
{
    return code == ModelK7 || code == ModelK7Max || code == ModelH7Max || code == ModelK8;
}

// By code the whole VK family counts, by name (halfMillimetreByName) just VK40. A VK36 gets true
// here and false there, so the two are not interchangeable.
bool halfMillimetreByCode(int code) { return code == ModelK8 || code == ModelK7F || isTimeOfFlight(code); }
bool angleCorrectionOffByCode(int code) { return isTimeOfFlight(code); }

bool readsMotorDirection(const std::string& n) { return contains(n, "K7") || contains(n, "H7"); }
bool settlesHeartbeat(const std::string& n) { return contains(n, "K7") || contains(n, "H7Max"); }
bool angleCorrectionOffByName(const std::string& n) { return contains(n, "VK"); }
bool halfMillimetreByName(const std::string& n) { return contains(n, "VK40"); }
bool hostCorrectedZero(const std::string& n)
{
    if (contains(n, "K5-NN-3") || contains(n, "W5-NN-3")) return true;
    // One K3 not followed by a digit settles it: "K3(230400)" is true because a bracket follows,
    // while in "VK36" a 6 follows and the search ends without a match.
    for (size_t at = n.find("K3"); at != std::string::npos; at = n.find("K3", at + 1)) {
        const size_t next = at + 2;
        // The end of the text is tested first so that n[next] stays in range; the cast is needed
        // because isdigit() is undefined for negative char values.
        if (next >= n.size() || !std::isdigit(static_cast<unsigned char>(n[next]))) return true;
    }
    return false;
}
bool readsZeroOffset(int code, int major, int minor)
{
    // Major and minor count as a pair: 1.1 fails, 1.2 passes, and 2.0 passes despite its lower
    // minor number.
    return (code == ModelK5NN3 || code == ModelK3) && (major > 1 || (major == 1 && minor > 1));
}
bool consoleThroughBase(const std::string& n)
{
    return !(contains(n, "Z7") || contains(n, "N") || contains(n, "-NN"));
}
bool zeroSaveThroughBase(const std::string& n)
{
    return !(contains(n, "Z") || contains(n, "N7") || contains(n, "K5") || contains(n, "W5") || contains(n, "K3"));
}
bool hasBase(const std::string& n) { return contains(n, "K") || contains(n, "W") || contains(n, "H7"); }
bool choosesBasePackage(const std::string& n) { return contains(n, "K") || contains(n, "H7"); }
bool hasOwnUsbBridge(const std::string& n) { return contains(n, "K") || contains(n, "W"); }
bool needsRateFollowUp(const std::string& n) { return contains(n, "Z7V"); }
bool switchesBaudWhenUnlocked(const std::string& n) { return contains(n, "Z7V"); }
bool stepsFrequencyOneWay(const std::string& n) { return contains(n, "Z7V"); }
bool supportsExposure(const std::string& n) { return contains(n, "N7Max") || contains(n, "N7F"); }
bool supportsThreshold(const std::string& n) { return contains(n, "K7") || contains(n, "K8"); }
bool singleChannel(const std::string& n) { return containsAny(n, {"Z7V", "N5", "VZ", "JZ", "VN5", "Z5", "JQ"}); }
bool singleChannelPlainMillimetre(const std::string& n) { return contains(n, "VZ") || contains(n, "VN5"); }
bool singleChannelAngleCorrectionOff(const std::string& n)
{
    return singleChannelPlainMillimetre(n) || contains(n, "Z7V");
}

ToolbarFamily toolbarFamily(const std::string& n)
{
    // "N" also matches K5-NN-3, which ends as SingleLine although it has a K. The second test
    // splits off N5 and Z5, so VN5 and N5-EN give SingleLineNoFilters.
    if (!containsAny(n, {"Z7", "N", "Z5"})) return ToolbarFamily::Commanded;
    return containsAny(n, {"N5", "Z5"}) ? ToolbarFamily::SingleLineNoFilters : ToolbarFamily::SingleLine;
}
bool azimuthOriginAtThreeQuarterTurn(const std::string& n) { return containsAny(n, {"K", "W"}); }
bool offersThresholdAdjustment(const std::string& n) { return containsAny(n, {"K", "W"}); }
bool wallAcrossZero(const std::string& n) { return containsAny(n, {"K", "W"}); }
bool tenBitIntensity(const std::string& n) { return containsAny(n, {"JZ", "K7F", "K30F"}); }
bool intensityFullScale(const std::string& n) { return containsAny(n, {"JZ", "K7F", "N5-E", "K30F"}); }
bool offersDistanceFilter(const std::string& n) { return containsAny(n, {"JQ", "K7-UU"}); }
bool offersExposureMode(const std::string& n) { return contains(n, "N5-E"); }
bool exposureModeFixed(const std::string& n) { return containsAny(n, {"N5-E", "W5", "K5", "K3"}); }
bool keepsProtectionWhenHealthy(const std::string& n) { return contains(n, "VK"); }

IdentifiedRate identifiedRate(const std::string& n, int rateCode)
{
    IdentifiedRate out;
    out.samplesPerSecond = sampleRateByName(n, rateCode);
    // The flags follow the window's order of rules: K8 only when no earlier family matched.
    out.exposureMode = contains(n, "K8") && !containsAny(n, {"Z7", "K5-NN-3", "W5-NN-3", "K7F", "K3", "K5", "K7", "H7"});
    // K8 joins the exclusions because sampleRateByName() tests it before N5(3U). A plain "N5(3U)"
    // gives sunGlass with 3000 samples per second.
    out.sunGlass = contains(n, "N5(3U)") && !containsAny(n, {"Z7", "K5-NN-3", "W5-NN-3", "K7F", "K3", "K5", "K7", "H7", "K8"});
    out.timeOfFlight = contains(n, "VK");
    return out;
}

int switchedSampleRate(const std::string& n, int rateCode) { return sampleRateByName(n, rateCode); }

RevolutionRate rateFromRevolution(const std::string& n)
{
    if (contains(n, "N7Max") || contains(n, "N7F")) return RevolutionRate::From360Or480;
    if (contains(n, "JZ")) return RevolutionRate::From360;
    return RevolutionRate::None;
}

const std::vector<StartupModel>& startupModels()
{
    // The order matters beyond the dialog: knownNames() appends from here, and the last-match rule
    // of matchModelName() needs N7 before N7Max and Z7 before Z7V when given this list.
    static const std::vector<StartupModel> list = {
        {"H7", 115200, false, true},      {"H7Max", 230400, false, true},   {"N5", 115200, false, true},
        {"N7", 115200, false, true},      {"N7Max", 115200, true, true},    {"N7F", 153600, true, true},
        {"K5-NN-3", 230400, false, true}, {"W5-NN-3", 230400, false, true}, {"K7", 230400, false, true},
        {"K30", 256000, false, true},     {"K8", 512000, false, true},      {"Z7", 128000, false, true},
        {"Z7V", 214285, true, true},      {"VZ9", 115200, false, true},     {"JZ", 115200, true, false},
        {"VZ50", 115200, false, true},    {"VK40", 512000, false, true},    {"K7F", 512000, true, true},
        {"VN5", 115200, false, true},     {"N5-EN", 153600, true, true},    {"Z5", 115200, false, true},
        {"K30F", 512000, true, true},     {"K3", 230400, false, true},      {"N5(3U)", 115200, false, true},
        {"K5", 230400, true, true},       {"K5L", 230400, false, true},     {"K5D", 115200, false, true},
        {"K7D", 115200, false, true},     {"Z5V", 115200, false, true},     {"JQ", 153600, true, true},
        {"K7-UU", 230400, false, false},  {"VK36", 512000, false, true},    {"VK90", 512000, false, true},
    };
    return list;
}

std::string startupName(int code, const std::string& chosen, int baud, bool intensity, int major, int minor)
{
    std::string n = name(code);
    switch (code) {
    case ModelN7:
        if (intensity) n = "N7Max";
        // Comes after the intensity test and overrides it: an N7 with intensity at 153600 baud is
        // N7F, not N7Max.
        if (baud == 153600) n = "N7F";
        break;
    case ModelK7:
        // K7-UU firmware appeared with 2.34; older K7 boards cannot be UU units.
        if (chosen == "K7-UU" && (major > 2 || (major == 2 && minor > 33))) n = chosen;
        break;
    case ModelK5NN3:
        if (chosen == "W5-NN-3" || chosen == "K3") n = chosen;
        break;
    case ModelK7F:
        if (chosen == "K30F") n = chosen;
        break;
    default:
        break;
    }
    return n;
}

// Compares whole names, unlike the substring rules above: "N7F(153600)" gives false.
bool namedByLineSettings(const std::string& n) { return n == "N7Max" || n == "N7F"; }

int matchModelName(const std::vector<std::string>& names, const std::string& modelName)
{
    const auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // An equal name anywhere in the list wins before the containment search starts, so "N7" picks
    // N7 itself even if N7Max comes later.
    const std::string wanted = lower(modelName);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == wanted) return static_cast<int>(i);
    // "N7Max(115200)" contains both N7 and N7Max; stopping at the first would give N7, so the
    // search runs on. Containment is case-sensitive, unlike the equality above.
    const bool lastWins = contains(modelName, "Z7V") || contains(modelName, "N7");
    int found = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!contains(modelName, names[i].c_str())) continue;
        found = static_cast<int>(i);
        if (!lastWins) break;
    }
    return found;
}

namespace {

// The start-up dialog's refinements: the name it gives a unit reporting `code`.
const struct {
    const char* name;
    int code;
} kRefinedNames[] = {
    {"N7Max", ModelN7}, {"N7F", ModelN7}, {"K7-UU", ModelK7}, {"W5-NN-3", ModelK5NN3}, {"K3", ModelK5NN3},
    {"K30F", ModelK7F},
};

// Catalogue names, then the start-up names that are not in the catalogue.
const std::vector<std::string>& knownNames()
{
    // A name found in both tables is entered once; otherwise namesForCode() would list it twice.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& m : kModels) v.push_back(m.name);
        for (const auto& m : startupModels())
            if (std::find(v.begin(), v.end(), m.name) == v.end()) v.push_back(m.name);
        return v;
    }();
    return names;
}

// The longest match wins: "K30F(512000)" starts with K3, K30 and K30F and gives K30F. An empty or
// unknown text gives an empty string.
std::string knownNameOf(const std::string& modelName)
{
    std::string best;
    for (const std::string& n : knownNames())
        if (modelName.compare(0, n.size(), n) == 0 && n.size() > best.size()) best = n;
    return best;
}

}  // namespace

std::vector<int> reportedCodes(const std::string& modelName)
{
    const std::string n = knownNameOf(modelName);
    std::vector<int> codes;
    if (n.empty()) return codes;
    for (const auto& m : kModels)
        if (n == m.name) codes.push_back(m.code);
    // Adds the refined codes to the catalogue's own: "K3" has 19 and gains 9, "N7F" has 11 and
    // gains 4, and "N7Max" gets its single code, 4, here.
    for (const auto& r : kRefinedNames)
        if (n == r.name && std::find(codes.begin(), codes.end(), r.code) == codes.end()) codes.push_back(r.code);
    return codes;
}

bool codeFitsName(int code, const std::string& modelName)
{
    const std::vector<int> codes = reportedCodes(modelName);
    // A name without tied codes raises no objection: "VZ9" fits code 5 or any other, whereas "K7"
    // fits 5 and not 17.
    return codes.empty() || std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::vector<std::string> namesForCode(int code)
{
    std::vector<std::string> out;
    // Code 9 gives K5-NN-3, K3 and W5-NN-3, in that order. Names without tied codes are left out,
    // although codeFitsName() accepts them; an unknown code gives an empty list.
    for (const std::string& n : knownNames()) {
        const std::vector<int> codes = reportedCodes(n);
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) out.push_back(n);
    }
    return out;
}

}  // namespace models
}  // namespace lumirak
