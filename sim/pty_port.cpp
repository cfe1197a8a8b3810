/*
 * Creates a raw pseudo-terminal pair and publishes its slave under a symlink the caller names.
 * open() works in local variables and fills the members only once the symlink exists, so a failed
 * open leaves the port closed. The slave descriptor kept from then on is also what hostBaud() and
 * hostFraming() query, and close() compares the link with the stored device name to recognise its
 * own.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "serial_linux.h"

namespace lidarsim {
namespace {
void setError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}
}  // namespace

bool PtyPort::open(const std::string& linkPath, std::string* error)
{
    close();
    if (linkPath.empty()) {
        setError(error, "pty: empty link path");
        return false;
    }
    struct stat st {};
    // lstat looks at the link itself, so a symlink left dangling by an earlier run still counts as
    // a symlink and is replaced.
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        setError(error, "pty: " + linkPath + " exists and is not a symlink");
        return false;
    }
    int master = -1, slave = -1;
    std::vector<char> name(256);
    if (::openpty(&master, &slave, name.data(), nullptr, nullptr) != 0) {
        setError(error, std::string("pty: openpty: ") + std::strerror(errno));
        return false;
    }
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    ::unlink(linkPath.c_str());
    if (::symlink(name.data(), linkPath.c_str()) != 0) {
        // The message is built before the closes below, which could change errno.
        setError(error, "pty: symlink " + linkPath + ": " + std::strerror(errno));
        ::close(master);
        ::close(slave);
        return false;
    }
    master_ = master;
    slave_ = slave;
    device_ = name.data();
    link_ = linkPath;
    return true;
}

uint32_t PtyPort::hostBaud() const
{
    // Both ends of a pty share one termios: the slave held here shows the host's setting.
    return slave_ >= 0 ? serial::linux_tty::baudRate(slave_) : 0;
}

PtyPort::Framing PtyPort::hostFraming() const
{
    Framing f;
    termios tio {};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return f;
    f.known = true;
    f.parity = (tio.c_cflag & PARENB) != 0 || (tio.c_iflag & INPCK) != 0;
    // PARODD without a sign of parity does not count as odd.
    f.odd = f.parity && (tio.c_cflag & PARODD) != 0;
    f.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    return f;
}

void PtyPort::close()
{
    if (!link_.empty()) {
        std::vector<char> target(256);
        // readlink adds no terminating zero, so the comparison string is built from the returned
        // length.
        const ssize_t n = ::readlink(link_.c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<size_t>(n)) == device_) ::unlink(link_.c_str());
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
    device_.clear();
    link_.clear();
}

}  // namespace lidarsim
