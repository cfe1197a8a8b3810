#include "power_up_boot.h"

#include <algorithm>

namespace lidarsim {

bool flashHasNoProgram(const FlashModel& flash)
{
    const auto& b = flash.bytes();
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xFF || b[2] != 0xFF || b[3] != 0xFF) return false;
    // Entirely erased flash is a board the simulation never gave an image (a fresh state
    // folder): its program is the simulated one and it starts as usual.
    return std::any_of(b.begin() + 4, b.end(), [](uint8_t v) { return v != 0xFF; });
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
