#include "power_up_boot.h"

namespace lidarsim {

bool flashHasNoProgram(const FlashModel& flash)
{
    const auto& b = flash.bytes();
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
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
