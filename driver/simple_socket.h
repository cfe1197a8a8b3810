#pragma once
// TCP client channel on BSD sockets behind ChannelDevice.
//
// CSimpleSocket carries the socket, its error state and the waits; CActiveSocket is the
// connecting client the driver uses for network lidars. The socket has no modem lines and
// no byte time, so it keeps the ChannelDevice defaults for those.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "channel_device.h"

namespace lumirak {

class CSimpleSocket : public ChannelDevice {
public:
    enum CSocketType { SocketTypeInvalid = 0, SocketTypeTcp, SocketTypeUdp, SocketTypeTcp6, SocketTypeRaw };
    enum CSocketError {
        SocketSuccess = 0,
        SocketInvalidSocket = 1,
        SocketInvalidAddress = 2,
        SocketInvalidPort = 3,
        SocketConnectionRefused = 4,
        SocketTimedout = 5,
        SocketEwouldblock = 6,
        SocketNotconnected = 7,
        SocketEinprogress = 8,
        SocketInterrupted = 9,
        SocketConnectionAborted = 10,
        SocketProtocolError = 11,
        SocketFirewallError = 12,
        SocketInvalidSocketBuffer = 13,
        SocketConnectionReset = 14,
        SocketAddressInUse = 15,
        SocketInvalidPointer = 16,
        SocketEunknown = 17,
    };

    explicit CSimpleSocket(CSocketType type = SocketTypeTcp);
    ~CSimpleSocket() override;
    CSimpleSocket(const CSimpleSocket&) = delete;
    CSimpleSocket& operator=(const CSimpleSocket&) = delete;

    bool bind(const char* address, uint32_t number) override;
    bool open() override;
    bool isOpen() override;
    void close() override;
    void flush() override;
    int waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut) override;
    size_t writeData(const uint8_t* data, size_t length) override;
    size_t readData(uint8_t* data, size_t length) override;
    size_t readLine(std::string& text, size_t maxLength, const std::string& eol) override;
    std::string readBytes(size_t length) override;
    size_t writeText(const uint8_t* data, size_t length) override;

    // The first lasting failure since the last connect (a timeout only until one occurs).
    CSocketError lastError() const { return error_.load(); }
    std::string lastErrorText() const;
    // Maps an errno value to the socket error codes above.
    static CSocketError translateError(int err);

    void setConnectTimeout(int seconds, int microseconds);
    const std::string& peerAddress() const { return peer_; }

protected:
    // Connects the socket to address_:port_; sets error_ on failure.
    virtual bool connectPeer();
    // Records `e` unless a lasting failure is already recorded; any thread may call it.
    void setError(CSocketError e);
    void setErrorFromErrno(int err) { setError(translateError(err)); }
    bool setBlocking(bool blocking);

    std::atomic<int> fd_{-1};
    CSocketType type_;
    std::string address_;
    uint16_t port_ = 0;
    std::atomic<bool> connected_{false};
    int connectTimeoutSec_ = 2;
    int connectTimeoutUsec_ = 0;
    std::atomic<CSocketError> error_{SocketSuccess};
    std::string peer_;
    std::string local_;
    std::mutex mutex_;                 // guards the receive buffer and close()
    std::vector<uint8_t> recvBuffer_;  // used by readBytes
};

class CActiveSocket : public CSimpleSocket {
public:
    explicit CActiveSocket(CSocketType type = SocketTypeTcp) : CSimpleSocket(type) {}
};

// The passive (listening) member of the family; the program never creates one.
class CPassiveSocket;

}  // namespace lumirak
