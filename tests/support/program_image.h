#pragma once
// Test firmware images that a board can start. A real build begins with its vector table:
// the initial stack pointer (here the top of 8 KB of RAM, 0x20002000) and the Thumb reset
// handler (0x080000C1, just behind the table). GO into anything else leaves a board that
// never starts, so an image a test flashes and then expects to run must carry one.
#include <cstddef>
#include <cstdint>

namespace testing_support {

// Writes the vector table over the first 8 bytes of a byte container (std::vector<uint8_t>,
// QByteArray) and returns it.
template <typename Bytes>
Bytes withVectorTable(Bytes image)
{
    static const uint8_t kTable[8] = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x08};
    for (size_t i = 0; i < sizeof kTable && i < static_cast<size_t>(image.size()); ++i)
        image[static_cast<int>(i)] = static_cast<char>(kTable[i]);
    return image;
}

}  // namespace testing_support
