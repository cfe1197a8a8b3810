/*
 * Runs a non-blocking loopback listener that holds at most one client. listen() stores its
 * descriptor only after socket, bind, listen and getsockname have succeeded, so a failure leaves
 * the port closed. Clients can then come and go through acceptClient() and dropClient() while the
 * listener stays open.
 */
#include "tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lidarsim {

bool TcpPort::listen(uint16_t port, std::string* error)
{
    close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto fail = [&](const char* what) {
        // errno is read before the close below can change it.
        if (error) *error = std::string("tcp: ") + what + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    };
    if (fd < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(fd, 4) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    // For port 0 the kernel picks the number, so the real one is read back from the socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
    listener_ = fd;
    port_ = ntohs(addr.sin_port);
    return true;
}

bool TcpPort::acceptClient()
{
    // While one client is connected, others wait in the listen backlog.
    if (listener_ < 0 || client_ >= 0) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    return true;
}

void TcpPort::dropClient()
{
    if (client_ >= 0) ::close(client_);
    client_ = -1;
}

void TcpPort::close()
{
    dropClient();
    if (listener_ >= 0) ::close(listener_);
    // port_ keeps its last value after a close.
    listener_ = -1;
}

}  // namespace lidarsim
