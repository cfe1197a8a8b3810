/*
 * Runs a TCP client over one IPv4 socket. The address is stored first; opening then creates the
 * descriptor, connects it in non-blocking mode under a time limit and returns it to blocking mode
 * for transfers. Waiting polls the count of bytes queued in the kernel without consuming them, so
 * a read that follows finds its data there. Failures end up in one atomic error code, which the
 * next real connect resets. Closing drops the descriptor and the receive buffer, after which the
 * same object can be opened again.
 */
#include "simple_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "driver_log.h"
#include "timing.h"

namespace lumirak {

namespace {
constexpr int kFlushWaitMs = 50;
constexpr size_t kFlushWaitBytes = 1024;
// These two limits only bound the repeating of calls that a signal interrupted; a quiet line is
// bounded by the socket timeouts below.
constexpr int64_t kSendRetryMs = 8000;
constexpr int64_t kRecvRetryMs = 8900;
// Receive and send timeouts of the socket: 8 s plus 900000000 us, which platforms read
// differently; bounded at 8.9 s here (reads only ever move bytes a wait reported).
constexpr int kIoTimeoutSec = 8;
constexpr int kIoTimeoutUsec = 900000;
// Sleep while part of the awaited bytes is queued.
constexpr int kPartialWaitUs = 1000;

// Indexed by the CSocketError value, so the order must follow the enum: entry 14 is "connection
// reset", as SocketConnectionReset is 14.
const char* kErrorTexts[] = {
    "success",          "invalid socket",    "invalid address",     "invalid port",
    "connection refused", "timed out",       "would block",         "not connected",
    "in progress",      "interrupted",       "connection aborted",  "protocol error",
    "firewall",         "invalid buffer",    "connection reset",    "address in use",
    "invalid pointer",  "unknown error",
};
}  // namespace

CSimpleSocket::CSimpleSocket(CSocketType type) : type_(type) {}

CSimpleSocket::~CSimpleSocket() { close(); }

CSimpleSocket::CSocketError CSimpleSocket::translateError(int err)
{
    switch (err) {
    case 0: return SocketSuccess;
    case EINTR: return SocketInterrupted;
    case EBADF:
    case ENOTCONN: return SocketNotconnected;
    case EACCES:
    case EINVAL:
    case EMFILE:
    case ENOTSOCK:
    case EPROTONOSUPPORT:
    case EAFNOSUPPORT:
    case ENOBUFS: return SocketInvalidSocket;
    case EFAULT: return SocketInvalidPointer;
    // On Linux EAGAIN has the same value, so a send or receive that runs into the socket timeout
    // is reported as would-block.
    case EWOULDBLOCK: return SocketEwouldblock;
    case EINPROGRESS: return SocketEinprogress;
    case EADDRINUSE: return SocketAddressInUse;
    case ECONNABORTED: return SocketConnectionAborted;
    case ECONNRESET: return SocketConnectionReset;
    case ETIMEDOUT: return SocketTimedout;
    case ECONNREFUSED: return SocketConnectionRefused;
    case ENODATA: return SocketInvalidAddress;
    default: return SocketEunknown;
    }
}

void CSimpleSocket::setError(CSocketError e)
{
    // If another thread changes the code in between, the failed exchange reloads current and the
    // test runs again, so a lasting failure is not overwritten. A timeout followed by a reset ends
    // as reset; a timeout after that changes nothing.
    CSocketError current = error_.load();
    for (;;) {
        const bool passing = current == SocketSuccess || current == SocketTimedout ||
                             current == SocketEwouldblock || current == SocketInterrupted ||
                             current == SocketEinprogress;
        if (!passing || error_.compare_exchange_weak(current, e)) return;
    }
}

std::string CSimpleSocket::lastErrorText() const
{
    const int i = static_cast<int>(error_.load());
    return (i >= 0 && i <= SocketEunknown) ? kErrorTexts[i] : "unknown error";
}

void CSimpleSocket::setConnectTimeout(int seconds, int microseconds)
{
    connectTimeoutSec_ = seconds;
    connectTimeoutUsec_ = microseconds;
}

bool CSimpleSocket::bind(const char* address, uint32_t number)
{
    // A null address becomes empty and is refused later by connectPeer(), as is port 0, so bind()
    // itself succeeds even for a number like 70000.
    address_ = address ? address : "";
    port_ = number <= 0xFFFF ? static_cast<uint16_t>(number) : 0;  // 0: refused on connect
    // An existing connection still leads to the old peer, and open() would return early on it.
    if (isOpen()) close();
    // Puts the limit back to 2 s, so a different setConnectTimeout() has to come after bind().
    setConnectTimeout(2, 0);
    return true;
}

bool CSimpleSocket::setBlocking(bool blocking)
{
    int flags = fcntl(fd_, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd_, F_SETFL, flags) == 0;
}

bool CSimpleSocket::open()
{
    if (connected_) return true;
    // Stored directly, because setError() would keep a lasting failure from the previous
    // connection.
    error_.store(SocketSuccess);
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd_ < 0) {
            setErrorFromErrno(errno);
            close();
            return false;
        }
    }
    // Lets connect() return at once, so that select() in connectPeer() can apply the connect
    // timeout instead of the system's much longer one.
    setBlocking(false);
    if (!connectPeer()) {
        log(LogLevel::Error, "tcp: connect " + address_ + ":" + std::to_string(port_) + ": " + lastErrorText());
        setBlocking(true);
        close();
        return false;
    }
    connected_ = true;
    // Set before blocking mode returns, so that a single send or receive on a silent connection
    // ends after about 8.9 s.
    struct timeval tv = {kIoTimeoutSec, kIoTimeoutUsec};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
    // acknowledged.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setBlocking(true);
    return true;
}

bool CSimpleSocket::connectPeer()
{
    if (fd_ < 0) {
        setError(SocketInvalidSocket);
        return false;
    }
    if (address_.empty()) {
        setError(SocketInvalidAddress);
        return false;
    }
    if (port_ == 0) {
        setError(SocketInvalidPort);
        return false;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    // Dotted numbers resolve without asking a name server; names only as a fallback.
    hints.ai_flags = AI_NUMERICHOST;
    if (getaddrinfo(address_.c_str(), nullptr, &hints, &res) != 0 || !res) {
        hints.ai_flags = 0;
        res = nullptr;
    }
    if (!res && (getaddrinfo(address_.c_str(), nullptr, &hints, &res) != 0 || !res)) {
        setError(SocketInvalidAddress);
        return false;
    }
    // Only the first result is tried. The AF_INET hint makes it a sockaddr_in, and since no
    // service was given to the lookup, the port is filled in here in network byte order.
    struct sockaddr_in sa;
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin_port = htons(port_);

    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        if (err != EINPROGRESS && err != EWOULDBLOCK) {
            setErrorFromErrno(err);
            return false;
        }
        // The socket turns writable when the attempt ends, whether it succeeded or failed, so a
        // positive select() result is not yet a connection; SO_ERROR below tells which it was.
        fd_set rset, wset;
        FD_ZERO(&rset);
        FD_SET(fd_, &rset);
        wset = rset;
        struct timeval tv = {connectTimeoutSec_, connectTimeoutUsec_};
        const int r = select(fd_ + 1, &rset, &wset, nullptr, &tv);
        if (r <= 0) {
            setError(r == 0 ? SocketTimedout : translateError(errno));
            return false;
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &len);
        if (pending != 0) {
            setErrorFromErrno(pending);
            return false;
        }
    }
    char text[INET_ADDRSTRLEN] = {};
    // Both addresses are kept as text, peer_ for the log lines of waitForData(), where the socket
    // may already have lost its connection.
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    peer_ = std::string(text) + ":" + std::to_string(port_);
    struct sockaddr_in local;
    socklen_t llen = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        local_ = std::string(text) + ":" + std::to_string(ntohs(local.sin_port));
    }
    setError(SocketSuccess);
    return true;
}

// A descriptor counts as open even before the connect has finished, so bind() and flush() also act
// on such a socket.
bool CSimpleSocket::isOpen() { return connected_ || fd_ >= 0; }

void CSimpleSocket::close()
{
    // readBytes() holds the same mutex during its recv, so the buffer is not freed while being
    // filled. Closing twice does no harm: the second call finds fd_ at -1. The error code is left
    // alone and can still be read afterwards.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    recvBuffer_.clear();
    recvBuffer_.shrink_to_fit();
    connected_ = false;
}

void CSimpleSocket::flush()
{
    if (!isOpen()) return;
    size_t n = 0;
    // Gives bytes still on their way up to 50 ms to arrive; with 1024 or more already queued it
    // returns at once. The result does not matter, as the loop below drops whatever is there.
    waitForData(kFlushWaitBytes, kFlushWaitMs, &n);
    int queued = 0;
    uint8_t sink[1024];
    while (fd_ >= 0 && ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) {
        // MSG_DONTWAIT keeps this from blocking if another reader took the bytes after the count
        // was read.
        if (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

int CSimpleSocket::waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut)
{
    if (availableOut) *availableOut = 0;
    // Answers without waiting when enough is queued. A count of 0 succeeds here even on an empty
    // queue, whereas the loop below needs at least one byte.
    if (fd_ >= 0) {
        int queued = 0;
        if (ioctl(fd_, FIONREAD, &queued) != 0) {
            setErrorFromErrno(errno);
            return ResultFailed;
        }
        if (queued >= 0 && static_cast<size_t>(queued) >= count) {
            if (availableOut) *availableOut = static_cast<size_t>(queued);
            return ResultOk;
        }
    }
    timing::Stopwatch sw;
    for (;;) {
        if (fd_ < 0) return ResultFailed;
        const int64_t elapsed = sw.elapsedMs();
        // Checked before the subtraction for poll() further down, which therefore does not go
        // below zero.
        if (elapsed > timeoutMs) {
            setError(SocketTimedout);
            return ResultTimeout;
        }
        int queued = 0;
        if (ioctl(fd_, FIONREAD, &queued) != 0) {
            setErrorFromErrno(errno);
            return ResultFailed;
        }
        if (queued > 0 && static_cast<size_t>(queued) >= count) {
            // Reports everything queued, which can be more than count.
            if (availableOut) *availableOut = static_cast<size_t>(queued);
            return ResultOk;
        }
        // poll() reports the socket readable while any byte is queued, so it only waits
        // while nothing is; with part of a packet there, sleep briefly instead of spinning.
        struct pollfd p = {fd_, POLLIN, 0};
        // With a limit of 2000 ms, 300 ms gone and nothing queued, poll() may wait 1700 ms. If 3
        // of 7 awaited bytes are there, it only looks for errors and the loop sleeps 1 ms before
        // counting again.
        const int r = poll(&p, 1, queued > 0 ? 0 : static_cast<int>(timeoutMs - elapsed));
        if (r < 0) {
            // The stopwatch keeps running, so repeated signals do not extend the limit.
            if (errno == EINTR) continue;
            setErrorFromErrno(errno);
            return ResultFailed;
        }
        if (r == 0 && queued == 0) {
            setError(SocketTimedout);
            return ResultTimeout;
        }
        // Comes after the queue check, so a request that the queued bytes satisfy still succeeds
        // when the connection is already gone.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            int pending = 0;
            socklen_t len = sizeof pending;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &len);
            setError(pending ? translateError(pending) : SocketConnectionReset);
            log(LogLevel::Error, "tcp: " + peer_ + ": connection lost");
            return ResultFailed;
        }
        if (queued == 0) {
            // Readable with nothing queued: the peer closed the connection.
            int again = 0;
            // Bytes may have arrived between the first count and poll(); without this second look
            // they would pass for a closed connection.
            if (ioctl(fd_, FIONREAD, &again) == 0 && again > 0) continue;
            setError(SocketConnectionReset);
            log(LogLevel::Error, "tcp: " + peer_ + ": connection closed by the peer");
            return ResultFailed;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kPartialWaitUs));
    }
}

size_t CSimpleSocket::writeData(const uint8_t* data, size_t length)
{
    if (fd_ < 0 || !data || length == 0) return 0;
    timing::Stopwatch sw;
    size_t sent = 0;
    while (sent < length) {
        // A send may take only part of the block, so the rest goes in the next round. MSG_NOSIGNAL
        // turns a broken connection into an error return instead of a SIGPIPE, which by default
        // ends the process.
        ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        setErrorFromErrno(n < 0 ? errno : 0);
        // setErrorFromErrno() makes no system call, so errno still belongs to the send.
        if (n < 0 && errno == EINTR && sw.elapsedMs() < kSendRetryMs) continue;
        break;
    }
    // Less than length means that the block went out only in part.
    return sent;
}

size_t CSimpleSocket::writeText(const uint8_t* data, size_t length) { return writeData(data, length); }

size_t CSimpleSocket::readData(uint8_t* data, size_t length)
{
    if (fd_ < 0 || !data || length == 0) return 0;
    timing::Stopwatch sw;
    for (;;) {
        // Returns what a single receive brings, which may be less than length; a caller needing a
        // full block waits for that count first.
        ssize_t n = ::recv(fd_, data, length, 0);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR && sw.elapsedMs() < kRecvRetryMs) continue;
        setErrorFromErrno(n < 0 ? errno : 0);
        return 0;
    }
}

size_t CSimpleSocket::readLine(std::string& text, size_t maxLength, const std::string& eol)
{
    return readLineBytewise(*this, text, maxLength, eol);
}

std::string CSimpleSocket::readBytes(size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The buffer is kept between calls and only resized when the requested length changes.
    if (recvBuffer_.size() != length) recvBuffer_.assign(length, 0);
    if (fd_ < 0 || length == 0) return std::string();
    ssize_t n = ::recv(fd_, recvBuffer_.data(), length, 0);
    if (n <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(recvBuffer_.data()), static_cast<size_t>(n));
}

}  // namespace lumirak
