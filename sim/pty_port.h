#pragma once
// The device end of a pseudo-terminal with a stable symlink to its slave.
//
// The master reads EIO and polls as hung up while no slave is open. To ride over a host
// closing and reopening the port, this end keeps one slave descriptor open itself (never
// read), so the line stays up, keeps its raw settings and the master never spins on HUP.
#include <string>

namespace lidarsim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort() { close(); }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens the pair in raw mode and points linkPath at the slave. An existing symlink at
    // linkPath is replaced; any other existing file is left alone and is an error.
    bool open(const std::string& linkPath, std::string* error);
    // Closes both ends; removes the symlink when it still points at this slave.
    void close();
    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& device() const { return device_; }
    const std::string& link() const { return link_; }
    // The rate the host last set on its end of the line (0 when unknown).
    uint32_t hostBaud() const;
    // The framing the host last set: parity asked for, odd or even, two stop bits. A Linux
    // pty keeps neither CSIZE nor PARENB in its c_cflag (the driver forces CS8 and clears
    // PARENB), but it keeps PARODD, CSTOPB and the input flags: a host that asks for parity
    // turns input parity checking (INPCK) on with it, so parity counts as asked for when
    // either PARENB or INPCK shows.
    struct Framing {
        bool known = false;
        bool parity = false;
        bool odd = false;
        bool twoStopBits = false;
    };
    Framing hostFraming() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::string link_;
};

}  // namespace lidarsim
