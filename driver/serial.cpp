/*
 * Runs a Linux tty as a raw, non-blocking serial line. Opening takes exclusive access and programs
 * format and speed; after that a caller waits until enough bytes are queued and fetches them with
 * a separate read, while writes retry until a time budget is used up. Waits and reads hold the
 * read lock and writes hold the write lock, so one thread can receive while another sends.
 * Whatever opens, closes, flushes or reconfigures the port takes both, the read lock first;
 * another order could deadlock.
 */
#include "serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "driver_log.h"
#include "serial_linux.h"
#include "timing.h"

namespace serial {

namespace {
constexpr int kWriteSlackMs = 2000;
// Shortest sleep while part of the awaited bytes is queued.
constexpr uint64_t kPartialWaitMinUs = 500;

std::string errnoText(int err) { return std::strerror(err); }
}  // namespace

// Adds up start, data, parity and stop bits: 8 data bits without parity and with one stop bit give
// 10, with two stop bits 11.
int bitsPerCharacter(int byteSize, int parity, int stopBits)
{
    // A size outside 5 to 8 counts as 8, which matches the default case in configure().
    int data = (byteSize >= 5 && byteSize <= 8) ? byteSize : 8;
    int bits = data + 1;
    if (parity >= parity_odd && parity <= parity_space) bits += 1;
    // One and a half stop bits count as two, and an unknown value counts as one.
    bits += (stopBits == stopbits_one || (stopBits != stopbits_two && stopBits != stopbits_one_point_five)) ? 1 : 2;
    return bits;
}

uint32_t byteTimeMsRoundedUp(uint32_t baud, int bits)
{
    if (baud == 0) return 1;
    // Rounds up: 10 bits at 4800 baud take 2.08 ms and give (4800 + 10000 - 1) / 4800 = 3, while
    // 115200 baud gives 1.
    return (baud + static_cast<uint32_t>(bits) * 1000u - 1u) / baud;
}

uint32_t byteTimeNs(uint32_t baud, int bits)
{
    if (baud == 0) return 0;
    // Divides first, because 1000000000 * 10 does not fit in 32 bits. At 115200 baud and 10 bits
    // this is 8680 * 10 = 86800 ns, slightly below the exact value.
    return (1000000000u / baud) * static_cast<uint32_t>(bits);
}

class SerialImpl {
public:
    std::string port;
    // Opened and closed under both the read and the write lock; every use of the descriptor
    // holds one of them, so no call can meet a descriptor closed (or reused) under it.
    std::atomic<int> fd{-1};
    // Atomic because Serial::isOpen() reads it without a lock. Code about to use the descriptor
    // has to test it again once it holds a lock.
    std::atomic<bool> isOpen{false};
    uint32_t baud = 115200;
    int byteSize = eightbits;
    int parity = parity_none;
    int stopBits = stopbits_one;
    int flow = flowcontrol_none;
    Timeout timeout;
    uint32_t byteTimeNs = 0;
    std::atomic<long> lineErrors{-1};  // last seen line-error total, -1 when the tty has no counters
    std::mutex readLock;
    std::mutex writeLock;
    mutable std::mutex errorLock;
    std::string lastError;

    // Keeps the first failure since the port was opened: what follows a lost device (the
    // stop command's write error, say) is logged but does not hide the cause.
    void setError(const std::string& e)
    {
        {
            std::lock_guard<std::mutex> l(errorLock);
            if (lastError.empty()) lastError = e;
        }
        lumirak::log(lumirak::LogLevel::Error, "serial: " + e);
    }

    // Programs the tty from the stored settings. The callers hold both locks, and on a port
    // already in use this also throws away whatever is queued in either direction.
    bool configure()
    {
        struct termios tio;
        if (tcgetattr(fd, &tio) != 0) {
            setError("configure " + port + ": " + errnoText(errno));
            return false;
        }
        // Has to come before the settings below, since it resets character size and parity itself.
        cfmakeraw(&tio);
        // CLOCAL ignores the carrier line, which a simple adapter may not drive, and CREAD enables
        // the receiver.
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~CSIZE;
        switch (byteSize) {
        case fivebits: tio.c_cflag |= CS5; break;
        case sixbits: tio.c_cflag |= CS6; break;
        case sevenbits: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
        }
        tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        tio.c_iflag &= ~(INPCK | ISTRIP | IGNPAR | PARMRK);
        switch (parity) {
        case parity_odd: tio.c_cflag |= PARENB | PARODD; break;
        case parity_even: tio.c_cflag |= PARENB; break;
        // CMSPAR fixes the parity bit: at 1 together with PARODD (mark), at 0 without it (space).
        case parity_mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case parity_space: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (tio.c_cflag & PARENB) tio.c_iflag |= INPCK;
        // Two stop bits, and 1.5 (which the UART gives for 5 data bits with CSTOPB).
        if (stopBits == stopbits_two || stopBits == stopbits_one_point_five)
            tio.c_cflag |= CSTOPB;
        else
            tio.c_cflag &= ~CSTOPB;
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (flow == flowcontrol_software) tio.c_iflag |= IXON | IXOFF;
        if (flow == flowcontrol_hardware) tio.c_cflag |= CRTSCTS;
        // Non-blocking descriptor: reads deliver what is queued; waits use poll().
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            setError("configure " + port + ": " + errnoText(errno));
            return false;
        }
        // Comes after tcsetattr(), because tio still carries the speed read at the start and would
        // put it back.
        if (!linux_tty::setBaudRate(fd, baud)) {
            setError("set " + std::to_string(baud) + " baud on " + port + ": " + errnoText(errno));
            return false;
        }
        const int bits = bitsPerCharacter(byteSize, parity, stopBits);
        byteTimeNs = serial::byteTimeNs(baud, bits);
        timeout.inter_byte_timeout = byteTimeMsRoundedUp(baud, bits);
        // The write budget follows the line rate, so this multiplier is replaced on every
        // configuration.
        timeout.write_timeout_multiplier = timeout.inter_byte_timeout;
        // Bytes received under the old settings are dropped, and the error total is then read as
        // the new baseline so that earlier errors do not count as fresh ones.
        tcflush(fd, TCIOFLUSH);
        lineErrors = linux_tty::lineErrorCount(fd);
        return true;
    }

    // True when the line reported framing, overrun or parity errors since the last look.
    bool lineErrorPending()
    {
        if (lineErrors.load() < 0) return false;
        const long now = linux_tty::lineErrorCount(fd);
        if (now < 0) return false;
        // The new total is stored while comparing, so a change from 3 to 5 is reported once and
        // the next call returns false. The exchange also keeps a reader and a writer from both
        // reporting the same total.
        return lineErrors.exchange(now) != now;
    }

    size_t queued()
    {
        int n = 0;
        // A failed query counts as nothing queued.
        if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
        return static_cast<size_t>(n);
    }

    size_t write(const uint8_t* data, size_t length)
    {
        std::lock_guard<std::mutex> lock(writeLock);
        if (!isOpen || !data || length == 0) return 0;
        // After line errors, output still waiting in the OS queue is discarded before the new data
        // goes in.
        if (lineErrorPending()) tcflush(fd, TCOFLUSH);
        // The OS queue is bounded; wait for room within the write timeout like a blocking
        // port with a total write timeout would.
        const int64_t budgetMs = kWriteSlackMs + static_cast<int64_t>(timeout.write_timeout_multiplier) * length;
        lumirak::timing::Stopwatch sw;
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(fd, data + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN only means that the output queue is full, so it leads to the wait below and
            // is not recorded as an error.
            if (n < 0 && errno != EAGAIN) {
                setError("write " + port + ": " + errnoText(errno));
                break;
            }
            const int64_t left = budgetMs - sw.elapsedMs();
            // Running out of time sets no error; the caller recognises it by a count smaller than
            // length.
            if (left <= 0) break;
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        }
        return done;
    }
};

Serial::Serial(const std::string& port, uint32_t baudrate, Timeout timeout, bytesize_t bytesize, parity_t parity,
               stopbits_t stopbits, flowcontrol_t flowcontrol)
    : pimpl_(new SerialImpl)
{
    pimpl_->port = port;
    pimpl_->baud = baudrate;
    pimpl_->byteSize = bytesize;
    pimpl_->parity = parity;
    pimpl_->stopBits = stopbits;
    pimpl_->flow = flowcontrol;
    // A failed open does not throw: the object stays closed, and isOpen() and lastError() tell
    // what happened.
    if (!port.empty() && open()) {
        // The caller's timeouts apply after opening: read constant, multiplier, write constant.
        pimpl_->timeout.read_timeout_constant = timeout.read_timeout_constant;
        pimpl_->timeout.read_timeout_multiplier = timeout.read_timeout_multiplier;
        // The write multiplier is not taken from the caller, as configure() has derived it from
        // the line rate.
        pimpl_->timeout.write_timeout_constant = timeout.write_timeout_constant;
    }
}

Serial::~Serial()
{
    // No other thread may still be inside a call, because the locks are deleted together with the
    // rest.
    close();
    delete pimpl_;
}

// Ignores its arguments and succeeds, since port and speed come from the constructor.
bool Serial::bind(const char*, uint32_t) { return true; }

bool Serial::open()
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> r(s.readLock);
    std::lock_guard<std::mutex> w(s.writeLock);
    if (s.port.empty()) return false;
    if (s.isOpen) return true;
    {
        std::lock_guard<std::mutex> l(s.errorLock);
        // setError() keeps only the first message, so an old one would hide the cause of a new
        // failure.
        s.lastError.clear();
    }
    // O_NOCTTY keeps the line from becoming the controlling terminal, O_NONBLOCK keeps open() from
    // waiting for a carrier, and O_CLOEXEC keeps the descriptor out of executed programs.
    s.fd = ::open(s.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0) {
        // Saved before the string work, which may change errno.
        const int err = errno;
        std::string why = "open " + s.port + ": " + errnoText(err);
        if (err == EACCES) why += " (the user needs to be in the dialout group)";
        s.setError(why);
        return false;
    }
    if (!isatty(s.fd)) {
        s.setError("open " + s.port + ": not a serial device");
        ::close(s.fd);
        s.fd = -1;
        return false;
    }
    if (ioctl(s.fd, TIOCEXCL) != 0) {
        s.setError("open " + s.port + ": exclusive access refused: " + errnoText(errno));
        ::close(s.fd);
        s.fd = -1;
        return false;
    }
    if (!s.configure()) {
        // Exclusive mode belongs to the tty and not to this descriptor, so it is lifted before
        // closing.
        ioctl(s.fd, TIOCNXCL);
        ::close(s.fd);
        s.fd = -1;
        return false;
    }
    // Set last, so that an unlocked isOpen() does not report a port that is still being
    // configured.
    s.isOpen = true;
    return true;
}

bool Serial::isOpen() { return pimpl_->isOpen; }

void Serial::close()
{
    SerialImpl& s = *pimpl_;
    // A waitForData() in progress holds this lock, so closing can be delayed by up to that call's
    // timeout.
    std::lock_guard<std::mutex> r(s.readLock);
    std::lock_guard<std::mutex> w(s.writeLock);
    if (!s.isOpen) return;
    // Unsent output is dropped along with unread input, so bytes written just before closing may
    // not reach the device.
    tcflush(s.fd, TCIOFLUSH);
    ioctl(s.fd, TIOCNXCL);
    ::close(s.fd);
    s.fd = -1;
    s.isOpen = false;
}

void Serial::flush()
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> r(s.readLock);
    std::lock_guard<std::mutex> w(s.writeLock);
    if (!s.isOpen) return;
    tcflush(s.fd, TCIOFLUSH);
    uint8_t sink[256];
    // Reads away what is still counted after the flush, and gives up when a read delivers nothing,
    // so the loop cannot spin.
    for (size_t n = s.queued(); n > 0; n = s.queued()) {
        if (::read(s.fd, sink, n < sizeof sink ? n : sizeof sink) <= 0) break;
    }
}

size_t Serial::available()
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> lock(s.readLock);
    if (!s.isOpen) return 0;
    // Input queued around a line error may be damaged, so all of it is dropped and nothing is
    // reported available.
    if (s.lineErrorPending()) {
        tcflush(s.fd, TCIFLUSH);
        return 0;
    }
    return s.queued();
}

int Serial::waitForData(size_t count, uint32_t timeoutMs, size_t* availableOut)
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> lock(s.readLock);
    if (!s.isOpen) return ResultFailed;
    lumirak::timing::Stopwatch clock;
    for (;;) {
        const size_t n = s.queued();
        // The number reported may exceed count, and a count of 0 succeeds at once.
        if (n >= count) {
            if (availableOut) *availableOut = n;
            return ResultOk;
        }
        const int64_t left = static_cast<int64_t>(timeoutMs) - clock.elapsedMs();
        if (left <= 0) {
            // Reports 0 even when some bytes are queued; they stay there for a later read.
            if (availableOut) *availableOut = 0;
            return ResultTimeout;
        }
        // poll() reports a raw tty readable as long as any byte is queued, so it only waits
        // while nothing is; with part of the bytes there, look for a hang-up without waiting
        // and sleep about the transfer time of the bytes still missing.
        struct pollfd p = {s.fd, POLLIN, 0};
        const int r = poll(&p, 1, n == 0 ? static_cast<int>(left) : 0);
        if (r < 0) {
            // The remaining time is worked out anew on each pass, so signals do not lengthen the
            // wait.
            if (errno == EINTR) continue;
            if (availableOut) *availableOut = s.queued();
            s.setError("wait " + s.port + ": " + errnoText(errno));
            return ResultFailed;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // An unplugged adapter or a closed pseudo-terminal peer: readable forever with
            // nothing to read. Report it once instead of spinning.
            if (s.queued() >= count) continue;
            // Too few bytes are left to satisfy the wait, but their number is passed on.
            if (availableOut) *availableOut = s.queued();
            s.setError("wait " + s.port + ": the device is gone (hang-up)");
            return ResultFailed;
        }
        if (n == 0) {
            if ((p.revents & POLLIN) && s.queued() == 0) {
                if (s.lineErrorPending()) continue;  // a line error woke us; go on waiting
                s.setError("wait " + s.port + ": the device is gone (readable with nothing queued)");
                if (availableOut) *availableOut = 0;
                return ResultFailed;
            }
            // Either bytes have arrived or poll() timed out; the top of the loop decides which.
            continue;
        }
        // At 86800 ns per byte, with 4 of 10 bytes queued, 6 are missing and the sleep is 520 us.
        // A single missing byte would give 86 us and is raised to 500. The sleep is also capped at
        // the time left.
        const uint64_t missingNs = static_cast<uint64_t>(count - n) * (s.byteTimeNs ? s.byteTimeNs : 100000u);
        const uint64_t sleepUs = std::min<uint64_t>(std::max<uint64_t>(missingNs / 1000, kPartialWaitMinUs),
                                                    static_cast<uint64_t>(left) * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        // Called for its side effect: the error total is brought up to date, so errors during this
        // wait do not make a later available() or write() flush the queue.
        s.lineErrorPending();
    }
}

size_t Serial::readData(uint8_t* data, size_t length)
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> lock(s.readLock);
    if (!s.isOpen || !data || length == 0) return 0;
    for (;;) {
        // Takes what is queued, up to length, and does not wait for more. A return of 0 means
        // either nothing queued or a failure, and only the failure sets lastError().
        ssize_t n = ::read(s.fd, data, length);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) s.setError("read " + s.port + ": " + errnoText(errno));
        return 0;
    }
}

size_t Serial::readLine(std::string& text, size_t maxLength, const std::string& eol)
{
    return readLineBytewise(*this, text, maxLength, eol);
}

std::string Serial::readBytes(size_t length)
{
    std::string out(length, '\0');
    const size_t n = readData(reinterpret_cast<uint8_t*>(&out[0]), length);
    // Cut to the bytes actually read, so the result may be shorter than asked for, or empty.
    out.resize(n);
    return out;
}

size_t Serial::writeData(const uint8_t* data, size_t length) { return pimpl_->write(data, length); }
size_t Serial::writeText(const uint8_t* data, size_t length) { return pimpl_->write(data, length); }

bool Serial::hasModemLines()
{
    SerialImpl& s = *pimpl_;
    // The write lock is enough to keep the descriptor open, and taking it does not wait for a
    // reader blocked in waitForData().
    std::lock_guard<std::mutex> lock(s.writeLock);
    int bits = 0;
    return s.isOpen && ioctl(s.fd, TIOCMGET, &bits) == 0;
}

bool Serial::setDtrLevel(bool level)
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> lock(s.writeLock);
    if (!s.isOpen) return false;
    int bit = TIOCM_DTR;
    // These requests change only the given bit, so the other modem lines keep their level.
    if (ioctl(s.fd, level ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        // A pseudo-terminal has no modem lines (ENOTTY): reported, nothing else changes.
        lumirak::log(lumirak::LogLevel::Debug,
                     "serial: DTR " + std::string(level ? "on" : "off") + " on " + s.port + ": " + errnoText(errno));
        return false;
    }
    return true;
}

bool Serial::setParity(int mode)
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> r(s.readLock);
    std::lock_guard<std::mutex> w(s.writeLock);
    // An unknown mode falls back to no parity. On a closed port the value is only stored and takes
    // effect at the next open().
    s.parity = (mode >= parity_none && mode <= parity_space) ? mode : parity_none;
    if (!s.isOpen) return true;
    return s.configure();
}

bool Serial::setLineRate(uint32_t baud)
{
    SerialImpl& s = *pimpl_;
    std::lock_guard<std::mutex> r(s.readLock);
    std::lock_guard<std::mutex> w(s.writeLock);
    // Refused before it is stored, so the previous rate stays in force.
    if (baud == 0) return false;
    s.baud = baud;
    if (!s.isOpen) return true;
    return s.configure();
}

// 0 until the port has been configured for the first time.
int Serial::byteTimeNs() { return static_cast<int>(pimpl_->byteTimeNs); }
const std::string& Serial::port() const { return pimpl_->port; }
uint32_t Serial::baudrate() const { return pimpl_->baud; }
// Asks the tty for its rate instead of returning the stored request; 0 when the port is closed.
uint32_t Serial::actualBaudrate() const { return pimpl_->isOpen ? linux_tty::baudRate(pimpl_->fd) : 0; }
const Timeout& Serial::timeout() const { return pimpl_->timeout; }
std::string Serial::lastError() const
{
    // Returns a copy made under the lock, since another thread may be recording an error.
    std::lock_guard<std::mutex> l(pimpl_->errorLock);
    return pimpl_->lastError;
}

}  // namespace serial
