#pragma once
// lidarsim --strict: every strictness of the virtual lidar at a real unit's values, so a
// host that passes against it passes against a unit. One list of assignments, shared by the
// command line and the in-process tests.
#include "virtual_lidar.h"

namespace lidarsim {

void applyStrict(SimConfig& config);

}  // namespace lidarsim
