#pragma once
// Which board starts in its STM32 bootloader at power-up. A board whose first flash word
// (the initial stack pointer of the vector table) is erased has no program to start, so
// the chip stays in its system-memory bootloader at 115200 baud. On a two-board unit only
// the base is on the line: a module without a program is reached through the base's
// console (its jump code) as always.
#include <optional>

#include "console_device.h"
#include "flash_model.h"

namespace lidarsim {

constexpr int kPowerUpBootBaud = 115200;

// The first word is erased (0xFFFFFFFF) while other flash holds data: an image whose
// write was cut before its first page. Entirely erased flash starts as usual.
bool flashHasNoProgram(const FlashModel& flash);

// moduleKnown/baseKnown: the board's flash came from a state file that existed (a fresh
// state folder holds no programs yet and the device starts as usual).
std::optional<Board> bootloaderAtPowerUp(const FlashModel& module, bool moduleKnown, const FlashModel& base,
                                         bool baseKnown, bool twoBoards);

}  // namespace lidarsim
