// Device-side model catalogue: model codes, names, the sample rates behind each
// sample-rate code and the distance-word layout each model streams.
#include "virtual_lidar.h"

#include <cstring>

namespace lidarsim {
namespace {

struct Row {
    uint8_t code;
    const char* name;
    std::vector<int> rates;  // samples per second by sample-rate code
    int fixedRate;           // used when the model has no selectable rates
    DistanceWord word;
    bool tof;
};

const std::vector<Row>& rows()
{
    using W = DistanceWord;
    static const std::vector<Row> table = {
        {1, "H7", {}, 4000, W::Quarter, false},
        {2, "V3", {}, 4000, W::Quarter, false},
        {3, "H5", {}, 4000, W::Quarter, false},
        {4, "N7", {}, 4000, W::Quarter, false},
        {5, "K7", {4000, 8000, 9000}, 4000, W::Quarter, false},
        {6, "Z7", {}, 4000, W::Quarter, false},
        {7, "K7Max", {4000, 8000, 9000}, 4000, W::Quarter, false},
        {8, "H7Max", {4000, 6000}, 4000, W::Quarter, false},
        {9, "K5-NN-3", {}, 5000, W::Quarter, false},
        {10, "K30", {}, 10000, W::Quarter, false},
        {11, "N7F", {}, 4000, W::Quarter, false},
        {12, "N5", {}, 4000, W::Quarter, false},
        {13, "K8", {8000, 16000, 18000, 20000}, 8000, W::Half, false},
        {14, "K5L", {}, 4000, W::Quarter, false},
        {15, "K5", {}, 4000, W::Quarter, false},
        {16, "K5D", {}, 4000, W::Quarter, false},
        {17, "K7F", {}, 5000, W::Half, false},
        {18, "K7D", {}, 4000, W::Quarter, false},
        {19, "K3", {}, 4000, W::Quarter, false},
        {100, "VK36", {10000, 16000, 18000, 20000}, 10000, W::Half, true},
        {101, "VK40", {10000, 16000, 18000, 20000}, 10000, W::Half, true},
        {102, "VK90", {10000, 16000, 18000, 20000}, 10000, W::Half, true},
    };
    return table;
}

}  // namespace

ModelInfo modelInfo(uint8_t code)
{
    for (const Row& r : rows())
        if (r.code == code) return ModelInfo{r.code, r.name, r.rates, r.fixedRate, r.word, r.tof};
    return ModelInfo{code, "Unknown", {}, 4000, DistanceWord::Quarter, false};
}

int modelCodeByName(const std::string& name)
{
    for (const Row& r : rows())
        if (name == r.name) return r.code;
    return -1;
}

}  // namespace lidarsim
