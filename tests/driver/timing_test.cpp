#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "timing.h"

namespace t = lumirak::timing;

// A window's thread hands its pauses to a hook (which keeps its events flowing); scopes
// nest, end with their scope, and never reach another thread.
TEST(Timing, PausesGoToThisThreadsInnermostHook)
{
    std::vector<int64_t> outer, inner;
    {
        const t::PauseHookScope a([&](int64_t us) { outer.push_back(us); });
        t::pauseMs(30);
        {
            const t::PauseHookScope b([&](int64_t us) { inner.push_back(us); });
            t::pauseMs(5);
            t::pauseMs(0);  // nothing to pause
        }
        t::pauseMs(7);
        // Another thread sleeps as before.
        const t::Stopwatch w;
        std::thread([] { t::pauseMs(20); }).join();
        EXPECT_GE(w.elapsedMs(), 19);
    }
    const t::Stopwatch w;
    t::pauseMs(20);
    EXPECT_GE(w.elapsedMs(), 19);
    EXPECT_EQ(outer, (std::vector<int64_t>{30000, 7000}));
    EXPECT_EQ(inner, (std::vector<int64_t>{5000}));
}
