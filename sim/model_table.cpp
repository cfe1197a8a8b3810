// Device-side view of the model catalogue: the names, sample rates and distance words come
// from the one catalogue the host uses too (lidar_models.h), so the two never disagree.
#include "virtual_lidar.h"

#include "lidar_models.h"

namespace lidarsim {

ModelInfo modelInfo(uint8_t code)
{
    namespace models = lumirak::models;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v(256);
        for (int c = 0; c < 256; ++c) v[static_cast<size_t>(c)] = lumirak::models::name(c);
        return v;
    }();
    ModelInfo info{code, names[code].c_str(), models::sampleRates(code),
                   static_cast<int>(1000000000u / models::pointTimeNs(code, 0)),
                   models::halfMillimetreByCode(code) ? DistanceWord::Half : DistanceWord::Quarter,
                   models::isTimeOfFlight(code)};
    return info;
}

int modelCodeByName(const std::string& name)
{
    for (int code : lumirak::models::knownCodes())
        if (lumirak::models::name(code) == name) return code;
    return -1;
}

}  // namespace lidarsim
