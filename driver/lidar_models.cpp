#include "lidar_models.h"

#include <algorithm>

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

const std::vector<int> kNoRates;
const std::vector<int> kK7Rates = {4000, 8000, 9000};
const std::vector<int> kH7MaxRates = {4000, 6000};
const std::vector<int> kK8Rates = {8000, 16000, 18000, 20000};
const std::vector<int> kVkRates = {10000, 16000, 18000, 20000};

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string name(int code)
{
    for (const auto& m : kModels)
        if (m.code == code) return m.name;
    return "Unknown";
}

const std::vector<int>& knownCodes()
{
    static const std::vector<int> codes = [] {
        std::vector<int> v;
        for (const auto& m : kModels) v.push_back(m.code);
        return v;
    }();
    return codes;
}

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

int sampleRateCodeOnReadFailure(int code) { return isTimeOfFlight(code) ? 3 : 0; }

std::string sampleRateLabel(int code, int rateCode)
{
    const auto& rates = sampleRates(code);
    if (rateCode < 0 || rateCode >= static_cast<int>(rates.size())) return std::string();
    return std::to_string(rates[static_cast<size_t>(rateCode)] / 1000) + "K";
}

uint32_t pointTimeNs(int code, int rateCode)
{
    int rate = 4000;
    switch (code) {
    case ModelK7:
        rate = rateCode == 1 ? 8000 : rateCode == 2 ? 9000 : 4000;
        break;
    case ModelH7Max:
        rate = rateCode == 1 ? 6000 : 4000;
        break;
    case ModelK5NN3:
    case ModelK7F:
        rate = 5000;
        break;
    case ModelK30:
        rate = 10000;
        break;
    case ModelK8:
        rate = (rateCode >= 0 && rateCode <= 3) ? kK8Rates[static_cast<size_t>(rateCode)] : 4000;
        break;
    default:
        break;
    }
    return 1000000000u / static_cast<uint32_t>(rate);
}

bool timingNeedsSampleRate(int code) { return code == ModelK7 || code == ModelH7Max || code == ModelK8; }

bool halfMillimetreByCode(int code) { return code == ModelK8 || code == ModelK7F || isTimeOfFlight(code); }
bool angleCorrectionOffByCode(int code) { return isTimeOfFlight(code); }

bool readsMotorDirection(const std::string& n) { return contains(n, "K7") || contains(n, "H7"); }
bool settlesHeartbeat(const std::string& n) { return contains(n, "K7") || contains(n, "H7Max"); }
bool angleCorrectionOffByName(const std::string& n) { return contains(n, "VK"); }
bool halfMillimetreByName(const std::string& n) { return contains(n, "VK40"); }
bool consoleThroughBase(const std::string& n)
{
    return !(contains(n, "Z7") || contains(n, "N") || contains(n, "-NN"));
}
bool upgradeHasBase(const std::string& n) { return contains(n, "K") || contains(n, "W") || contains(n, "H7"); }

}  // namespace models
}  // namespace lumirak
