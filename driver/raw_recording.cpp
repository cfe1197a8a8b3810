/*
 * Stores the raw byte stream as a short fixed header followed by timed chunks, and loads such
 * files back. The writer keeps a stdio file and a success flag that stays false after the first
 * failed write, so a caller may append many times and learn the outcome from close(). The reader
 * loads the whole file into memory under a size limit, then walks the chunks with one running
 * offset. It hands the chunk list over only when every chunk has passed its checks.
 */
#include "raw_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol.h"

namespace lumirak {

namespace {
constexpr char kMagic[4] = {'L', 'R', 'E', 'C'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 12;
// Shared by both sides: append() splits longer data at this size and the reader rejects a longer
// chunk, so lowering it would make existing recordings unreadable.
constexpr uint32_t kMaxChunk = 1u << 20;
}  // namespace

const uint64_t kMaxRecordingBytes = uint64_t{256} << 20;
const uint64_t kMaxRecordingTimeUs = uint64_t{1} << 40;

RawRecordingWriter::~RawRecordingWriter() { close(); }

bool RawRecordingWriter::open(const std::string& path, const RawRecordingHeader& header, std::string* error)
{
    // A writer can be reused: a file still open from an earlier recording is finished first.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kMagic, 4);
    writeLe16(h + 4, kVersion);
    h[6] = header.modelCode;
    h[7] = header.intensity ? 1 : 0;
    writeLe32(h + 8, header.baud);
    // Assigned rather than combined with the old value, so a failure in an earlier recording does
    // not carry over.
    ok_ = std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    bytes_ = 0;
    if (!ok_ && error) *error = path + ": " + std::strerror(errno);
    return ok_;
}

bool RawRecordingWriter::append(uint64_t timeUs, const uint8_t* data, size_t length)
{
    // No chunk is written for empty data, because the reader treats a length of 0 as malformed.
    if (!file_ || length == 0) return file_ != nullptr;
    while (length > 0) {
        // 2500000 bytes become chunks of 1048576, 1048576 and 402848, all with the same time,
        // which the reader accepts.
        const uint32_t n = length > kMaxChunk ? kMaxChunk : static_cast<uint32_t>(length);
        uint8_t h[12];
        writeLe32(h, static_cast<uint32_t>(timeUs));
        writeLe32(h + 4, static_cast<uint32_t>(timeUs >> 32));
        writeLe32(h + 8, n);
        // The flag is tested first, so nothing more is written after a chunk that was cut short.
        ok_ = ok_ && std::fwrite(h, 1, sizeof h, file_) == sizeof h && std::fwrite(data, 1, n, file_) == n;
        bytes_ += n;
        data += n;
        length -= n;
    }
    return ok_;
}

bool RawRecordingWriter::close()
{
    if (!file_) return ok_;
    // fclose() writes out what stdio still buffers, so a full disk may show only here. It comes
    // first in the expression so that the file is closed even after an earlier failure.
    ok_ = (std::fclose(file_) == 0) && ok_;
    file_ = nullptr;
    return ok_;
}

bool readRawRecording(const std::string& path, RawRecordingHeader* header, std::vector<RawChunk>* chunks,
                      std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // Non-blocking open so a FIFO or a terminal cannot stall the caller; only regular files
    // of a bounded size are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxRecordingBytes) {
        ::close(fd);
        return fail("the recording is larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
    }
    std::vector<uint8_t> all;
    all.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved because close() may change errno.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        // Checked again while reading, since the file can grow after fstat().
        if (all.size() + static_cast<size_t>(n) > kMaxRecordingBytes) {
            ::close(fd);
            return fail("the recording is larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
        }
        all.insert(all.end(), buf, buf + n);
    }
    ::close(fd);
    if (all.size() < kHeaderSize || std::memcmp(all.data(), kMagic, 4) != 0) return fail("not a raw recording");
    if (readLe16(&all[4]) != kVersion) return fail("unsupported recording version");
    if (header) {
        header->modelCode = all[6];
        header->intensity = all[7] & 1;
        header->baud = readLe32(&all[8]);
    }
    std::vector<RawChunk> out;
    size_t p = kHeaderSize;
    uint64_t last = 0;
    while (p < all.size()) {
        if (all.size() - p < 12) return fail("truncated chunk header");
        RawChunk c;
        c.timeUs = readLe32(&all[p]) | (static_cast<uint64_t>(readLe32(&all[p + 4])) << 32);
        const uint32_t n = readLe32(&all[p + 8]);
        p += 12;
        // p never exceeds the size, so the subtraction cannot wrap: with 100 bytes left, a length
        // of 101 is refused.
        if (n == 0 || n > kMaxChunk || all.size() - p < n) return fail("truncated or oversized chunk");
        if (c.timeUs > kMaxRecordingTimeUs) return fail("chunk time out of range");
        if (c.timeUs < last) return fail("chunk times run backwards");
        last = c.timeUs;
        c.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(p), all.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
        out.push_back(std::move(c));
    }
    // After a failed read the caller's list is unchanged, though *header may already be filled.
    if (chunks) *chunks = std::move(out);
    return true;
}

}  // namespace lumirak
