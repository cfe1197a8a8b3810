#include "power_up_boot.h"

#include <algorithm>

namespace lidarsim {

bool flashHasNoProgram(const FlashModel& flash)
{
    const auto& b = flash.bytes();
    return b.size() >= 4 && std::all_of(b.begin(), b.begin() + 4, [](uint8_t v) { return v == 0xFF; });
}

void seedSimulatedProgram(FlashModel& flash)
{
    if (!flashHasNoProgram(flash)) return;
    // Initial stack pointer at the top of 8 KB of RAM, reset handler just behind the table.
    const uint8_t vectors[8] = {0x00, 0x20, 0x00, 0x20, 0xC1, 0x00, 0x00, 0x08};
    flash.program(flash.base(), vectors, sizeof vectors);
}

std::optional<Board> bootloaderAtPowerUp(const FlashModel& module, bool moduleKnown, const FlashModel& base,
                                         bool baseKnown, bool twoBoards)
{
    if (twoBoards) {
        if (baseKnown && flashHasNoProgram(base)) return Board::Base;
        return std::nullopt;
    }
    if (moduleKnown && flashHasNoProgram(module)) return Board::Module;
    return std::nullopt;
}

}  // namespace lidarsim
