#pragma once
// The one byte-channel interface of the driver: serial line (serial.h) or TCP (simple_socket.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace lumirak {

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;

    virtual bool bind(const char* port, uint32_t number) = 0;
    virtual bool open() = 0;
    virtual bool isOpen() = 0;
    virtual void close() = 0;
    virtual void flush() = 0;
    // Waits until `count` bytes are queued. ResultOk with the queued count (may exceed
    // count) in *availableOut; ResultTimeout when a wait runs out; ResultFailed otherwise.
    virtual int waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut) = 0;
    virtual size_t writeData(const uint8_t* data, size_t length) = 0;
    virtual size_t readData(uint8_t* data, size_t length) = 0;
    virtual size_t readLine(std::string& text, size_t maxLength, const std::string& eol) = 0;
    virtual std::string readBytes(size_t length) = 0;
    virtual size_t writeText(const uint8_t* data, size_t length) = 0;

    virtual size_t available() { return 0; }
    virtual bool setDtrLevel(bool level) { return true; }
    virtual bool setParity(int mode) { return true; }
    // A new line rate on the open line (a socket has none: nothing to do).
    virtual bool setLineRate(uint32_t baud) { return true; }
    virtual int byteTimeNs() { return 0; }

    // True when the channel has its own available count, modem lines, parity and byte time
    // (a serial line); a socket keeps the defaults above and the driver does not call them.
    virtual bool hasSerialLines() const { return false; }
    // True when the open line has modem lines (DTR) to set; a pseudo-terminal has none.
    virtual bool hasModemLines() { return false; }
};

// readLine for any channel: one byte at a time, each waited for at most 400 ms, until the
// bytes end with `eol`, `maxLength` bytes were read or nothing more comes; appends to text.
size_t readLineBytewise(ChannelDevice& channel, std::string& text, size_t maxLength, const std::string& eol);

}  // namespace lumirak
