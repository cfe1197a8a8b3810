#include "live/sample_rate_rules.h"

#include <initializer_list>

namespace {

bool containsAny(const QString& model, std::initializer_list<const char*> parts)
{
    for (const char* p : parts)
        if (model.contains(QLatin1String(p))) return true;
    return false;
}

RateChoice rate(const char* label, double samplesPerSecond)
{
    RateChoice r;
    r.label = QString::fromLatin1(label);
    r.samplesPerSecond = samplesPerSecond;
    return r;
}

// K8 and the VK family: codes 0..3 select 10, 16, 18 and 20 thousand samples per second.
bool fourStepRate(int rateCode, RateChoice& out)
{
    switch (rateCode) {
    case 0: out = rate("10K", 10000); return true;
    case 1: out = rate("16K", 16000); return true;
    case 2: out = rate("18K", 18000); return true;
    case 3: out = rate("20K", 20000); return true;
    default: return false;
    }
}

// Triangulation families with a fixed rate: 5K, except K5D (4K) and K3 (9K).
RateChoice fixedFamilyRate(const QString& model)
{
    RateChoice r = rate("5K", 5000);
    if (model.contains(QLatin1String("K5D"))) r = rate("4K", 4000);
    if (model.contains(QLatin1String("K3"))) r = rate("9K", 9000);
    return r;
}

}  // namespace

IdentificationRate identificationRate(const QString& model, int rateCode)
{
    IdentificationRate out;
    RateChoice& r = out.rate;
    if (containsAny(model, {"Z7", "K5-NN-3", "W5-NN-3", "K7F", "K3", "K5"})) {
        r = fixedFamilyRate(model);
    } else if (model.contains(QLatin1String("K7"))) {
        if (rateCode == 1) r = rate("8K", 8000);
        else if (rateCode == 2) r = rate("9K", 9000);
    } else if (model.contains(QLatin1String("H7"))) {
        if (rateCode == 1) r = rate("6K", 6000);
    } else if (model.contains(QLatin1String("K8"))) {
        out.enableExposureMode = true;
        fourStepRate(rateCode, r);
    } else if (model.contains(QLatin1String("N5"))) {
        if (model.contains(QLatin1String("N5(3U)"))) {
            r = rate("3K", 3000);
            out.enableSunGlass = true;
        }
    } else if (model.contains(QLatin1String("VK"))) {
        r = rate("20K", 20000);
    } else if (model.contains(QLatin1String("Z5"))) {
        r = rate("3K", 3000);
    }
    if (model.contains(QLatin1String("VK"))) {
        r = rate("20K", 20000);
        out.timeOfFlightDecoding = true;
        fourStepRate(rateCode, r);
    }
    if (model.contains(QLatin1String("K7D")) && r.samplesPerSecond != 4000) r = rate("4K", 4000);
    return out;
}
