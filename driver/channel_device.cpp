/*
 * Reads a line one byte at a time, so that nothing after the terminator is taken off the channel.
 */
#include "channel_device.h"

namespace lumirak {

namespace {
constexpr uint32_t kReadLineByteWaitMs = 400;
}

size_t readLineBytewise(ChannelDevice& channel, std::string& text, size_t maxLength, const std::string& eol)
{
    std::string got;
    while (got.size() < maxLength) {
        if (channel.waitForData(1, kReadLineByteWaitMs, nullptr) != ResultOk) break;
        uint8_t c;
        if (channel.readData(&c, 1) != 1) break;
        got.push_back(static_cast<char>(c));
        // An empty eol would match after the first byte, so it is left out.
        if (!eol.empty() && got.size() >= eol.size() && got.compare(got.size() - eol.size(), eol.size(), eol) == 0)
            break;
    }
    text += got;
    return got.size();
}

}  // namespace lumirak
