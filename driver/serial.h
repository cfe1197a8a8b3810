#pragma once
// Serial line on Linux termios behind ChannelDevice.
//
// Thread rules: reads take the read lock, writes the write lock, flush() both (read lock
// first). The driver serialises whole exchanges itself; while scanning its reception
// thread is the only reader.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "channel_device.h"

namespace serial {

enum bytesize_t { fivebits = 5, sixbits = 6, sevenbits = 7, eightbits = 8 };
enum parity_t { parity_none = 0, parity_odd = 1, parity_even = 2, parity_mark = 3, parity_space = 4 };
enum stopbits_t { stopbits_one = 1, stopbits_two = 2, stopbits_one_point_five = 3 };
enum flowcontrol_t { flowcontrol_none = 0, flowcontrol_software = 1, flowcontrol_hardware = 2 };

struct Timeout {
    static uint32_t max() { return std::numeric_limits<uint32_t>::max(); }
    uint32_t inter_byte_timeout = max();  // all ones: no inter-byte timeout
    uint32_t read_timeout_constant = 2000;
    uint32_t read_timeout_multiplier = 0;
    uint32_t write_timeout_constant = 2000;
    uint32_t write_timeout_multiplier = 0;
};

// Bits on the line per character: data + start + parity + stop (1, or 2 for 1.5 and 2).
int bitsPerCharacter(int byteSize, int parity, int stopBits);
// Byte time rounded up to whole milliseconds, as used for the inter-byte gap.
uint32_t byteTimeMsRoundedUp(uint32_t baud, int bits);
// (1e9 / baud, truncated) x bits per character; 0 for a baud of 0.
uint32_t byteTimeNs(uint32_t baud, int bits);

class SerialImpl;

class Serial : public lumirak::ChannelDevice {
public:
    Serial(const std::string& port = "", uint32_t baudrate = 115200, Timeout timeout = Timeout(),
           bytesize_t bytesize = eightbits, parity_t parity = parity_none, stopbits_t stopbits = stopbits_one,
           flowcontrol_t flowcontrol = flowcontrol_none);
    ~Serial() override;
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    bool bind(const char* port, uint32_t number) override;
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
    size_t available() override;
    bool setDtrLevel(bool level) override;
    bool hasModemLines() override;
    bool setParity(int mode) override;
    bool setLineRate(uint32_t baud) override;
    int byteTimeNs() override;
    bool hasSerialLines() const override { return true; }

    const std::string& port() const;
    uint32_t baudrate() const;
    // The rate the OS reports for the open port (0 when closed or unknown).
    uint32_t actualBaudrate() const;
    const Timeout& timeout() const;
    // The system's reason for the first failure since the port was last opened, e.g. "open /dev/ttyUSB0: Permission denied".
    std::string lastError() const;

private:
    SerialImpl* pimpl_;
};

}  // namespace serial
