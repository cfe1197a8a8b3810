// The model-name rules over every catalogue name and every start-up name: a new model is
// one row in the catalogue (or the start-up list) and one row here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lidar_models.h"

using namespace lumirak;

namespace {

// Every rule as an int: flags are 0 or 1, the families their enum's values.
using Rule = int (*)(const std::string&);

template <auto rule>
int asInt(const std::string& name)
{
    return static_cast<int>(rule(name));
}

int identifiedExposure(const std::string& n) { return models::identifiedRate(n, 0).exposureMode; }
int identifiedSunGlass(const std::string& n) { return models::identifiedRate(n, 0).sunGlass; }
int identifiedTimeOfFlight(const std::string& n) { return models::identifiedRate(n, 0).timeOfFlight; }

const struct {
    const char* name;
    Rule rule;
} kColumns[] = {
    {"hasBase", asInt<models::hasBase>},
    {"choosesBasePackage", asInt<models::choosesBasePackage>},
    {"hasOwnUsbBridge", asInt<models::hasOwnUsbBridge>},
    {"consoleThroughBase", asInt<models::consoleThroughBase>},
    {"zeroSaveThroughBase", asInt<models::zeroSaveThroughBase>},
    {"hostCorrectedZero", asInt<models::hostCorrectedZero>},
    {"readsMotorDirection", asInt<models::readsMotorDirection>},
    {"settlesHeartbeat", asInt<models::settlesHeartbeat>},
    {"needsRateFollowUp", asInt<models::needsRateFollowUp>},
    {"switchesBaudWhenUnlocked", asInt<models::switchesBaudWhenUnlocked>},
    {"stepsFrequencyOneWay", asInt<models::stepsFrequencyOneWay>},
    {"supportsExposure", asInt<models::supportsExposure>},
    {"supportsThreshold", asInt<models::supportsThreshold>},
    {"singleChannel", asInt<models::singleChannel>},
    {"singleChannelPlainMillimetre", asInt<models::singleChannelPlainMillimetre>},
    {"singleChannelAngleCorrectionOff", asInt<models::singleChannelAngleCorrectionOff>},
    {"angleCorrectionOffByName", asInt<models::angleCorrectionOffByName>},
    {"halfMillimetreByName", asInt<models::halfMillimetreByName>},
    // The main window's live view.
    {"toolbarFamily", asInt<models::toolbarFamily>},
    {"azimuthOriginAtThreeQuarterTurn", asInt<models::azimuthOriginAtThreeQuarterTurn>},
    {"offersThresholdAdjustment", asInt<models::offersThresholdAdjustment>},
    {"wallAcrossZero", asInt<models::wallAcrossZero>},
    {"tenBitIntensity", asInt<models::tenBitIntensity>},
    {"intensityFullScale", asInt<models::intensityFullScale>},
    {"offersDistanceFilter", asInt<models::offersDistanceFilter>},
    {"offersExposureMode", asInt<models::offersExposureMode>},
    {"exposureModeFixed", asInt<models::exposureModeFixed>},
    {"keepsProtectionWhenHealthy", asInt<models::keepsProtectionWhenHealthy>},
    {"identifiedRate.exposureMode", identifiedExposure},
    {"identifiedRate.sunGlass", identifiedSunGlass},
    {"identifiedRate.timeOfFlight", identifiedTimeOfFlight},
    {"rateFromRevolution", asInt<models::rateFromRevolution>},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Rates in thousands of samples per second at rate codes 0..4 (4 shows the fallback).
using RateRule = int (*)(const std::string&, int);

int identifiedSamplesPerSecond(const std::string& n, int code) { return models::identifiedRate(n, code).samplesPerSecond; }

const struct {
    const char* name;
    RateRule rule;
} kRateColumns[] = {
    {"identifiedRate", identifiedSamplesPerSecond},
    {"switchedSampleRate", models::switchedSampleRate},
};
constexpr size_t kRateColumnCount = sizeof kRateColumns / sizeof kRateColumns[0];

std::string ratesByCode(RateRule rule, const std::string& name)
{
    std::string out;
    for (int code = 0; code <= 4; ++code) out += (code ? " " : "") + std::to_string(rule(name, code) / 1000);
    return out;
}

struct Row {
    const char* name;
    int expected[kColumnCount];
    const char* rates[kRateColumnCount];
    // The model codes a unit sold under the name reports ("any": no code is tied to it).
    const char* codes;
};

std::string codesOf(const std::string& name)
{
    std::string out;
    for (int code : models::reportedCodes(name)) out += (out.empty() ? "" : " ") + std::to_string(code);
    return out.empty() ? "any" : out;
}

// clang-format off
// After the 18 headed columns, the live view's: toolbarFamily (0 commanded, 1 single line,
// 2 single line without filters), azimuth origin at 3/4 turn, threshold adjustment, wall
// across zero, 10-bit intensity, full-scale intensity, distance filter, exposure mode
// offered, exposure mode fixed, protection kept when healthy, identifiedRate's exposure,
// sun/glass and time of flight, rateFromRevolution (0 none, 1 from 360 or 480 points, 2
// from 360 points). Then identifiedRate and switchedSampleRate in thousands at codes 0..4.
//                      base pkg usb cons zero host dir hb  follow baud 1way exp thr single plain aoff vk half
const Row kRows[] = {
    {"H7",      {1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 6 4 4 4", "4 6 4 4 4"}, "1"},
    {"V3",      {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "2"},
    {"H5",      {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "3"},
    {"N7",      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "4"},
    {"K7",      {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 8 9 4 4", "4 8 9 4 4"}, "5"},
    {"Z7",      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "6"},
    {"K7Max",   {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 8 9 4 4", "4 8 9 4 4"}, "7"},
    {"H7Max",   {1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 6 4 4 4", "4 6 4 4 4"}, "8"},
    {"K5-NN-3", {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "9"},
    {"K30",     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"10 10 10 10 10", "10 10 10 10 10"}, "10"},
    {"N7F",     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {"4 4 4 4 4", "4 4 4 4 4"}, "11 4"},
    {"N5",      {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "12"},
    {"K8",      {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {"8 16 18 20 4", "8 16 18 20 4"}, "13"},
    {"K5L",     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "14"},
    {"K5",      {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "15"},
    {"K5D",     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "16"},
    {"K7F",     {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "17"},
    {"K7D",     {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "18"},
    {"K3",      {1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"9 9 9 9 9", "9 9 9 9 9"}, "19 9"},
    {"VK36",    {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, {"10 16 18 20 20", "10 16 18 20 20"}, "100"},
    {"VK40",    {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, {"10 16 18 20 20", "10 16 18 20 20"}, "101"},
    {"VK90",    {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, {"10 16 18 20 20", "10 16 18 20 20"}, "102"},
    // Start-up names that are not catalogue names.
    {"N7Max",   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {"4 4 4 4 4", "4 4 4 4 4"}, "4"},
    {"W5-NN-3", {1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "9"},
    {"Z7V",     {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "any"},
    {"VZ9",     {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "any"},
    {"JZ",      {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 2}, {"4 4 4 4 4", "4 4 4 4 4"}, "any"},
    {"VZ50",    {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"3 3 3 3 3", "3 3 3 3 3"}, "any"},
    {"VN5",     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "any"},
    {"N5-EN",   {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "any"},
    {"Z5",      {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"3 3 3 3 3", "3 3 3 3 3"}, "any"},
    {"K30F",    {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0}, {"5 5 5 5 5", "5 5 5 5 5"}, "17"},
    {"N5(3U)",  {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {"3 3 3 3 3", "3 3 3 3 3"}, "any"},
    {"Z5V",     {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"3 3 3 3 3", "3 3 3 3 3"}, "any"},
    {"JQ",      {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {"4 4 4 4 4", "4 4 4 4 4"}, "any"},
    {"K7-UU",   {1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {"4 8 9 4 4", "4 8 9 4 4"}, "5"},
};
// clang-format on

const Row* rowFor(const std::string& name)
{
    for (const Row& r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace

TEST(ModelRules, EveryNameHasItsRow)
{
    for (int code : models::knownCodes()) EXPECT_NE(rowFor(models::name(code)), nullptr) << models::name(code);
    for (const auto& m : models::startupModels()) EXPECT_NE(rowFor(m.name), nullptr) << m.name;
}

TEST(ModelRules, EachRuleForEachName)
{
    for (const Row& r : kRows) {
        for (size_t c = 0; c < kColumnCount; ++c)
            EXPECT_EQ(kColumns[c].rule(r.name), r.expected[c]) << r.name << ": " << kColumns[c].name;
        for (size_t c = 0; c < kRateColumnCount; ++c)
            EXPECT_EQ(ratesByCode(kRateColumns[c].rule, r.name), r.rates[c]) << r.name << ": " << kRateColumns[c].name;
        EXPECT_EQ(codesOf(r.name), r.codes) << r.name << ": reportedCodes";
    }
}

TEST(ModelRules, UserEntriesFollowTheirModel)
{
    // Names carry extras ("K7(230400)", "Z7V(214285-Quality)"); the rules look for pieces.
    for (const Row& r : kRows) {
        const std::string entry = std::string(r.name) + "(230400)";
        for (size_t c = 0; c < kColumnCount; ++c)
            EXPECT_EQ(kColumns[c].rule(entry), r.expected[c]) << entry << ": " << kColumns[c].name;
        for (size_t c = 0; c < kRateColumnCount; ++c)
            EXPECT_EQ(ratesByCode(kRateColumns[c].rule, entry), r.rates[c]) << entry << ": " << kRateColumns[c].name;
        EXPECT_EQ(codesOf(entry), r.codes) << entry << ": reportedCodes";
    }
}

TEST(ModelRules, ACodeFitsTheNamesItCanBeSoldAs)
{
    // A code-4 unit is an N7, an N7Max or an N7F; an N7F may also report its own code 11.
    EXPECT_TRUE(models::codeFitsName(ModelN7, "N7Max"));
    EXPECT_TRUE(models::codeFitsName(ModelN7, "N7F"));
    EXPECT_TRUE(models::codeFitsName(ModelN7F, "N7F"));
    EXPECT_FALSE(models::codeFitsName(ModelN7F, "N7Max"));
    EXPECT_FALSE(models::codeFitsName(ModelK7, "N7"));
    EXPECT_TRUE(models::codeFitsName(ModelK7F, "K30F"));
    EXPECT_TRUE(models::codeFitsName(ModelZ7, "Z7V"));  // no code tied to Z7V
    EXPECT_EQ(models::namesForCode(ModelN7), (std::vector<std::string>{"N7", "N7F", "N7Max"}));
    EXPECT_EQ(models::namesForCode(ModelK5NN3), (std::vector<std::string>{"K5-NN-3", "K3", "W5-NN-3"}));
    EXPECT_EQ(models::namesForCode(57), std::vector<std::string>{});
}

TEST(ModelRules, StartupListIsUniqueAndTheSettingsBoxLeavesOutJzAndK7Uu)
{
    std::vector<std::string> names, box;
    for (const auto& m : models::startupModels()) {
        EXPECT_EQ(std::count(names.begin(), names.end(), m.name), 0) << m.name;
        names.push_back(m.name);
        if (m.inSettingsBox) box.push_back(m.name);
    }
    EXPECT_EQ(names.size(), 33u);
    EXPECT_EQ(box.size(), names.size() - 2);
    EXPECT_EQ(std::count(box.begin(), box.end(), "JZ"), 0);
    EXPECT_EQ(std::count(box.begin(), box.end(), "K7-UU"), 0);
}

TEST(ModelRules, StartupNameFromCodeAndChoice)
{
    const struct {
        int code;
        const char* chosen;
        int baud;
        bool intensity;
        int major, minor;
        const char* expected;
    } cases[] = {
        {ModelN7, "N7", 115200, false, 1, 0, "N7"},
        {ModelN7, "N7Max", 115200, true, 1, 0, "N7Max"},
        {ModelN7, "N7F", 153600, true, 1, 0, "N7F"},
        {ModelN7, "N7", 153600, false, 1, 0, "N7F"},  // the baud rate decides, not the text
        {ModelK7, "K7-UU", 230400, false, 2, 34, "K7-UU"},
        {ModelK7, "K7-UU", 230400, false, 3, 0, "K7-UU"},
        {ModelK7, "K7-UU", 230400, false, 2, 33, "K7"},  // UU firmware appeared with 2.34
        {ModelK7, "K7", 230400, false, 2, 40, "K7"},
        {ModelK5NN3, "W5-NN-3", 230400, false, 1, 0, "W5-NN-3"},
        {ModelK5NN3, "K3", 230400, false, 1, 0, "K3"},
        {ModelK5NN3, "K5", 230400, true, 1, 0, "K5-NN-3"},
        {ModelK7F, "K30F", 512000, true, 1, 0, "K30F"},
        {ModelK7F, "K7F", 512000, true, 1, 0, "K7F"},
        {ModelK3, "K7-UU", 230400, false, 3, 0, "K3"},  // a choice refines only its own code
        {ModelH7, "N7Max", 115200, true, 1, 0, "H7"},
        {57, "K30F", 512000, true, 1, 0, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(models::startupName(c.code, c.chosen, c.baud, c.intensity, c.major, c.minor), c.expected)
            << c.code << " " << c.chosen << " " << c.baud;
    for (const char* n : {"N7Max", "N7F"}) EXPECT_TRUE(models::namedByLineSettings(n)) << n;
    for (const char* n : {"N7", "K7-UU", "W5-NN-3", "K3", "K30F", "N7Max(115200)"})
        EXPECT_FALSE(models::namedByLineSettings(n)) << n;
}

TEST(ModelRules, StoredNamesFindTheirEntry)
{
    const std::vector<std::string> box = {"N7", "N7Max", "N7F", "K7", "Z7", "Z7V", "K7F"};
    const struct {
        const char* stored;
        int expected;
    } cases[] = {
        {"k7", 3},                   // equal ignoring case
        {"N7F(153600-Quality)", 2},  // N7 names: the last contained entry
        {"Z7V(214285)", 5},          // Z7V names: the last contained entry
        {"K7F(512000)", 3},          // others: the first contained entry
        {"W5", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(models::matchModelName(box, c.stored), c.expected) << c.stored;
}

// The 0x93 zero offset is asked only of a code-9 board (K5-NN-3, refined to W5-NN-3 or K3)
// and of a K3 (code 19) with firmware above 1.1, where the host stores its calibration. The names K30, K30F and VK36 contain "K3" but are other boards:
// a unit that does not answer would cost two timeouts, one that answers would turn the view.
TEST(ZeroOffsetRead, ByCodeAndFirmware)
{
    const struct {
        int major, minor;
    } firmwares[] = {{0, 9}, {1, 0}, {1, 1}, {1, 2}, {1, 10}, {2, 0}, {2, 40}};
    // Expected per firmware column above, for every catalogue code and a few unknown ones.
    const struct {
        int code;
        const char* read;  // one digit per firmware column
    } cases[] = {
        {ModelH7, "0000000"},    {ModelV3, "0000000"},    {ModelH5, "0000000"},   {ModelN7, "0000000"},
        {ModelK7, "0000000"},    {ModelZ7, "0000000"},    {ModelK7Max, "0000000"}, {ModelH7Max, "0000000"},
        {ModelK5NN3, "0001111"}, {ModelK30, "0000000"},   {ModelN7F, "0000000"},  {ModelN5, "0000000"},
        {ModelK8, "0000000"},    {ModelK5L, "0000000"},   {ModelK5, "0000000"},   {ModelK5D, "0000000"},
        {ModelK7F, "0000000"},   {ModelK7D, "0000000"},   {ModelK3, "0001111"},   {ModelVK36, "0000000"},
        {ModelVK40, "0000000"},  {ModelVK90, "0000000"},  {0, "0000000"},         {20, "0000000"},
        {99, "0000000"},         {103, "0000000"},
    };
    std::vector<int> covered;
    for (const auto& c : cases) {
        covered.push_back(c.code);
        for (size_t f = 0; f < std::size(firmwares); ++f)
            EXPECT_EQ(models::readsZeroOffset(c.code, firmwares[f].major, firmwares[f].minor), c.read[f] == '1')
                << models::name(c.code) << " (" << c.code << ") firmware " << firmwares[f].major << "."
                << firmwares[f].minor;
    }
    for (int code : models::knownCodes())
        EXPECT_NE(std::find(covered.begin(), covered.end(), code), covered.end()) << code;
}

// One rate table behind the driver's sample time, the acquisition's rate line and the
// window's labels, over every catalogue code and rate code (4 stands for an unexpected
// code). Rates in thousands of samples per second; the decisions where the descriptions
// disagree are K8 code 0 (8K, not 10K), the VK family (10-20K, VK36 not 9K), K30 (10K),
// K30F (5K, a K7F board), K3 (9K), K7Max (K7's list), Z7 and K5 (5K).
TEST(RateTable, TimingLineAndLabelsAgreeForEveryModelAndRateCode)
{
    const struct {
        int code;
        const char* rates;  // codes 0..4
    } cases[] = {
        {ModelH7, "4 6 4 4 4"},      {ModelV3, "4 4 4 4 4"},         {ModelH5, "4 4 4 4 4"},
        {ModelN7, "4 4 4 4 4"},      {ModelK7, "4 8 9 4 4"},         {ModelZ7, "5 5 5 5 5"},
        {ModelK7Max, "4 8 9 4 4"},   {ModelH7Max, "4 6 4 4 4"},      {ModelK5NN3, "5 5 5 5 5"},
        {ModelK30, "10 10 10 10 10"}, {ModelN7F, "4 4 4 4 4"},       {ModelN5, "4 4 4 4 4"},
        {ModelK8, "8 16 18 20 4"},   {ModelK5L, "5 5 5 5 5"},        {ModelK5, "5 5 5 5 5"},
        {ModelK5D, "4 4 4 4 4"},     {ModelK7F, "5 5 5 5 5"},        {ModelK7D, "4 4 4 4 4"},
        {ModelK3, "9 9 9 9 9"},      {ModelVK36, "10 16 18 20 20"},  {ModelVK40, "10 16 18 20 20"},
        {ModelVK90, "10 16 18 20 20"},
    };
    ASSERT_EQ(std::size(cases), models::knownCodes().size());
    for (const auto& c : cases) {
        const std::string name = models::name(c.code);
        std::string rates;
        for (int rc = 0; rc <= 4; ++rc) {
            const int rate = models::sampleRateByName(name, rc);
            rates += (rc ? " " : "") + std::to_string(rate / 1000);
            EXPECT_EQ(models::pointTimeNs(c.code, rc), 1000000000u / static_cast<uint32_t>(rate)) << name << "/" << rc;
            EXPECT_EQ(models::identifiedRate(name, rc).samplesPerSecond, rate) << name << "/" << rc;
            EXPECT_EQ(models::switchedSampleRate(name, rc), rate) << name << "/" << rc;
            const std::string line = models::sampleRateLabel(c.code, rc);
            if (!line.empty()) EXPECT_EQ(line, std::to_string(rate / 1000) + "K") << name << "/" << rc;
        }
        EXPECT_EQ(rates, c.rates) << name;
        // A model timed by its rate code has the driver read it first; the VK family is timed
        // at 20K without one, the code its failed reads stand for.
        EXPECT_EQ(models::timingNeedsSampleRate(c.code), models::readsSampleRate(c.code) && !models::isTimeOfFlight(c.code))
            << name;
        if (models::isTimeOfFlight(c.code))
            EXPECT_EQ(models::pointTimeNs(c.code, -1),
                      models::pointTimeNs(c.code, models::sampleRateCodeOnReadFailure(c.code)));
    }
    // The refined names of the start-up.
    EXPECT_EQ(models::sampleRateByName("K30F", 0), 5000);
    EXPECT_EQ(models::sampleRateByName("K3", 0), 9000);
    EXPECT_EQ(models::sampleRateByName("W5-NN-3", 1), 5000);
    EXPECT_EQ(models::sampleRateByName("K7-UU", 2), 9000);
    EXPECT_EQ(models::sampleRateByName("N7Max", 0), 4000);
}
