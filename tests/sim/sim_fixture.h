#pragma once
// A virtual lidar on a fresh pty with the host end opened, for the sim's own tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "host_port.h"
#include "virtual_lidar.h"

namespace simtest {

inline std::string uniqueLinkPath()
{
    static std::atomic<int> counter{0};
    return "/tmp/lidarsim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

class SimOnPty : public ::testing::Test {
protected:
    void start(const lidarsim::SimConfig& config)
    {
        sim = std::make_unique<lidarsim::VirtualLidar>(config);
        std::string error;
        ASSERT_TRUE(sim->startPty(uniqueLinkPath(), &error)) << error;
        ASSERT_TRUE(host.openPty(sim->ptyPath())) << sim->ptyPath();
    }
    // Sends a plain command and reads a 7-byte header plus `payload` bytes.
    Bytes exchange(uint8_t code, size_t payload, int timeoutMs = 1000)
    {
        host.command(code);
        return host.read(7 + payload, timeoutMs);
    }
    void TearDown() override
    {
        host.close();
        if (sim) sim->stop();
    }

    std::unique_ptr<lidarsim::VirtualLidar> sim;
    HostPort host;
};

// Reply bytes: A5 5A len(4, LE) type payload.
inline Bytes reply(uint8_t type, const Bytes& payload)
{
    Bytes r = {0xA5, 0x5A, static_cast<uint8_t>(payload.size()), 0, 0, 0, type};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

}  // namespace simtest
