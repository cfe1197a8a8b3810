#pragma once
// In-process virtual lidars and the host's time scale under the CTest label "strict"
// (CLOUDWEND_SIM_STRICT=1, see sim_process.h): a test hands its lidar configuration and its
// time scale through these, and meets a lidar as strict as a real unit, in real time.
#include "sim_process.h"
#include "strict_mode.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace testing_support {

inline lidarsim::SimConfig simConfig(lidarsim::SimConfig config)
{
    if (simStrict()) lidarsim::applyStrict(config);
    return config;
}

inline void setTestTimeScale(double wanted) { lumirak::timing::setScale(testTimeScale(wanted)); }

}  // namespace testing_support
