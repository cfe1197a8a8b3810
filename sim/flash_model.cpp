/*
 * Holds one board's flash as a byte vector and mirrors its changes to an optional file. Addresses
 * are absolute: program and read check them with contains, then subtract base_ to index the
 * vector. Erasing and programming change memory first and then hand the same range to
 * writeThrough, which does nothing until attachFile has supplied a descriptor.
 */
#include "flash_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lidarsim {

FlashModel::FlashModel(uint32_t base, uint32_t size, uint32_t pageSize)
    : base_(base), pageSize_(pageSize ? pageSize : 1024), bytes_(size, 0xFF)
{
}

FlashModel::~FlashModel()
{
    if (fd_ >= 0) ::close(fd_);
}

bool FlashModel::attachFile(const std::string& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> loaded(bytes_.size(), 0xFF);
    size_t done = 0;
    while (done < loaded.size()) {
        const ssize_t n = ::pread(fd, loaded.data() + done, loaded.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The old file and contents are given up only here, so a failed open leaves the model as it
    // was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    bytes_ = std::move(loaded);
    // Extends a new or short file with 0xFF to the full flash size.
    if (done < bytes_.size()) writeThrough(done, bytes_.size() - done);
    return true;
}

void FlashModel::writeThrough(size_t offset, size_t length)
{
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, bytes_.data() + offset + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool FlashModel::contains(uint32_t address, size_t length) const
{
    // Widened to 64 bits because a 32-bit end could wrap: 0xFFFFFFF0 + 0x20 would become 0x10 and
    // pass.
    return address >= base_ && uint64_t(address) + length <= uint64_t(base_) + bytes_.size();
}

bool FlashModel::erasePage(uint32_t page)
{
    if (page >= pageCount()) return false;
    std::memset(bytes_.data() + size_t(page) * pageSize_, 0xFF, pageSize_);
    writeThrough(size_t(page) * pageSize_, pageSize_);
    return true;
}

void FlashModel::eraseAll()
{
    std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    writeThrough(0, bytes_.size());
}

bool FlashModel::program(uint32_t address, const uint8_t* data, size_t length)
{
    if (!contains(address, length)) return false;
    const size_t off = address - base_;
    // Programming 0x3C over 0xF0 leaves 0x30.
    for (size_t i = 0; i < length; ++i) bytes_[off + i] &= data[i];
    writeThrough(off, length);
    return true;
}

bool FlashModel::read(uint32_t address, uint8_t* out, size_t length) const
{
    if (!contains(address, length)) return false;
    std::memcpy(out, bytes_.data() + (address - base_), length);
    return true;
}

}  // namespace lidarsim
