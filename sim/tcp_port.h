#pragma once
// Loopback TCP listener of the virtual lidar: one client at a time.
#include <cstdint>
#include <string>

namespace lidarsim {

class TcpPort {
public:
    TcpPort() = default;
    ~TcpPort() { close(); }
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    // Listens on 127.0.0.1:port; port 0 takes a free one (see port()).
    bool listen(uint16_t port, std::string* error);
    void close();  // listener and client
    bool isListening() const { return listener_ >= 0; }
    uint16_t port() const { return port_; }
    int listenerFd() const { return listener_; }
    int clientFd() const { return client_; }
    // Accepts a waiting client when none is connected; returns true when one was taken.
    bool acceptClient();
    void dropClient();

private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

}  // namespace lidarsim
