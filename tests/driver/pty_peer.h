#pragma once
// The device end of a pseudo-terminal, for tests that play the lidar byte by byte.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class PtyPeer {
public:
    PtyPeer()
    {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            struct termios t;
            tcgetattr(master_, &t);
            cfmakeraw(&t);
            tcsetattr(master_, TCSANOW, &t);
        }
    }
    ~PtyPeer()
    {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    // Closes the device end: the host sees a hang-up, as when a USB adapter is pulled.
    void unplug()
    {
        if (slave_ >= 0) ::close(slave_);
        slave_ = -1;
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                struct pollfd p = {master_, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) return;
                continue;
            }
            done += static_cast<size_t>(n);
        }
    }
    // Reads what the host sent within timeoutMs (stops early once `want` bytes arrived).
    std::vector<uint8_t> read(size_t want, int timeoutMs)
    {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace testing_support
