/*
 * Gives the tests one non-blocking descriptor, opened on a pty or a loopback socket, and turns the
 * bytes read from it into replies and packets. The read functions share one pattern: fix a
 * deadline on the steady clock, poll for the time left, then read what is there. They differ in
 * what ends the wait, and each returns the bytes collected so far when it stops. The splitter
 * works on such a buffer afterwards and does no I/O.
 */
#include "host_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace simtest {
namespace {
using Clock = std::chrono::steady_clock;
// Never negative, because poll takes a negative timeout as "wait for ever".
int msLeft(Clock::time_point deadline)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}
}  // namespace

bool HostPort::openPty(const std::string& path)
{
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Raw mode keeps the terminal layer from echoing bytes or translating them, such as carriage
    // return to newline, which would spoil binary data.
    termios tio {};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

bool HostPort::openTcp(uint16_t port)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks, so the result is known here; non-blocking mode is
    // set only afterwards.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void HostPort::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a second close harmless; the open functions and the destructor all call
    // this.
    fd_ = -1;
}

bool HostPort::write(const Bytes& bytes)
{
    // A partial write also counts as failure, though the bytes already taken by the line stay
    // sent.
    return fd_ >= 0 && ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Bytes HostPort::read(size_t count, int timeoutMs)
{
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
        uint8_t buf[4096];
        // Never takes more than is still wanted, so later bytes stay in the line for the next
        // call.
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0) {
            // A wake-up without data is not the end; polling goes on until the deadline.
            if (n < 0 && errno == EAGAIN) continue;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes HostPort::readFor(int durationMs)
{
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(durationMs);
    while (msLeft(deadline) > 0) {
        pollfd p{fd_, POLLIN, 0};
        // A silent line does not end the wait. With no open port poll ignores the -1 and the full
        // time passes.
        if (::poll(&p, 1, msLeft(deadline)) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
        else if (n == 0 || errno != EAGAIN) break;
    }
    return out;
}

Bytes HostPort::readUntilQuiet(int quietMs, int timeoutMs)
{
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (msLeft(deadline) > 0) {
        pollfd p{fd_, POLLIN, 0};
        // Each arrival starts the quiet time anew. Silence at the start counts too, so a first
        // byte later than quietMs is missed.
        if (::poll(&p, 1, std::min(quietMs, msLeft(deadline))) <= 0) break;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
        else if (n == 0 || errno != EAGAIN) break;
    }
    return out;
}

// Data that arrives while waiting is read and thrown away.
bool HostPort::lineGone(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (msLeft(deadline) > 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

uint32_t le32(const Bytes& b, size_t at)
{
    // Widened before the shift, since a top byte of 0x80 or more would overflow a signed int.
    // Needs four bytes from `at` on.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<Item> splitStream(const Bytes& b, bool intensity, std::string* error)
{
    std::vector<Item> items;
    size_t i = 0;
    const size_t sampleSize = intensity ? 3 : 2;
    auto w16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    while (i < b.size()) {
        if (b[i] == 0xA5 && i + 1 < b.size() && b[i + 1] == 0x5A) {
            if (i + 7 > b.size()) break;
            Item r;
            r.kind = Item::Reply;
            r.offset = i;
            // The low 30 bits are the length, the top two the send mode: 05 00 00 40 gives
            // 0x40000005, so length 5 and mode 1.
            const uint32_t word = le32(b, i + 2);
            r.length = word & 0x3FFFFFFF;
            r.sendMode = static_cast<uint8_t>(word >> 30);
            r.type = b[i + 6];
            const size_t payload = r.type == 0x81 ? 0 : r.length;
            if (i + 7 + payload > b.size()) break;
            r.payload.assign(b.begin() + i + 7, b.begin() + i + 7 + payload);
            items.push_back(r);
            i += 7 + payload;
        } else if (b[i] == 0xAA && i + 1 < b.size() && b[i + 1] == 0x55) {
            if (i + 10 > b.size()) break;
            Item p;
            p.kind = Item::Packet;
            p.offset = i;
            p.ct = b[i + 2];
            p.lsn = b[i + 3];
            p.fsa = w16(i + 4);
            p.lsa = w16(i + 6);
            const uint16_t cs = w16(i + 8);
            if (i + 10 + p.lsn * sampleSize > b.size()) break;
            // The checksum is the XOR of the packet's 16-bit words except the checksum itself. AA
            // 55 read low byte first is 0x55AA.
            uint16_t x = 0x55AA ^ p.fsa;
            for (size_t k = 0; k < p.lsn; ++k) {
                const size_t at = i + 10 + k * sampleSize;
                // With intensity a sample is one intensity byte, then the distance word; the byte
                // enters the XOR as a word with a zero high half.
                if (intensity) {
                    p.intensities.push_back(b[at]);
                    x ^= b[at];
                }
                const uint16_t word = w16(at + (intensity ? 1 : 0));
                p.words.push_back(word);
                x ^= word;
            }
            x ^= static_cast<uint16_t>(p.ct | p.lsn << 8);
            x ^= p.lsa;
            p.checksumOk = x == cs;
            items.push_back(p);
            i += 10 + p.lsn * sampleSize;
        } else {
            // Only the first stray byte is reported, so the caller's string must start empty. The
            // scan then moves on one byte to find the next marker.
            if (error && error->empty()) *error = "stray byte at offset " + std::to_string(i);
            ++i;
        }
    }
    return items;
}

}  // namespace simtest
