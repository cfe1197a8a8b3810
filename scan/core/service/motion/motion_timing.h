#pragma once
// Driver exchanges of the motion controls wait 2000 ms for their reply; the wait follows the
// procedure time scale (1.0 in production) so tests can shorten the long failure paths.
#include <algorithm>
#include <cstdint>

#include "timing.h"

namespace cloudwend {

constexpr uint32_t kMotionExchangeTimeoutMs = 2000;

inline uint32_t scaledExchangeTimeoutMs(uint32_t ms = kMotionExchangeTimeoutMs)
{
    return std::max<uint32_t>(1, static_cast<uint32_t>(ms * lumirak::timing::scale()));
}

}  // namespace cloudwend
