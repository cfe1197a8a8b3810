#pragma once
// The flash memory of one virtual board. Erasing sets a page to 0xFF; programming can only
// clear bits (new = old AND data), so a write over flash that was not erased leaves wrong
// contents, as on a real chip. With a backing file every change is written through at once,
// so a process killed in the middle of a job leaves half-written flash for the next run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lidarsim {

class FlashModel {
public:
    FlashModel(uint32_t base, uint32_t size, uint32_t pageSize);
    ~FlashModel();
    FlashModel(const FlashModel&) = delete;
    FlashModel& operator=(const FlashModel&) = delete;

    // Loads the raw image at path (a missing file becomes an erased image, a shorter one is
    // padded with 0xFF) and writes every later change through to it.
    bool attachFile(const std::string& path, std::string* error);
    const std::string& path() const { return path_; }

    uint32_t base() const { return base_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t pageSize() const { return pageSize_; }
    uint32_t pageCount() const { return size() / pageSize_; }
    bool contains(uint32_t address, size_t length) const;

    bool erasePage(uint32_t page);
    void eraseAll();
    bool program(uint32_t address, const uint8_t* data, size_t length);
    bool read(uint32_t address, uint8_t* out, size_t length) const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void writeThrough(size_t offset, size_t length);

    uint32_t base_;
    uint32_t pageSize_;
    std::vector<uint8_t> bytes_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace lidarsim
