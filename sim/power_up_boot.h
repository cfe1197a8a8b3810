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

// The first word is erased (0xFFFFFFFF): an image whose write was cut before its first
// page, or a chip erased and never written again.
bool flashHasNoProgram(const FlashModel& flash);

// A board the simulation starts fresh (no state file yet) runs the simulated firmware: its
// flash gets that firmware's vector table (stack pointer and reset vector), so the board
// counts as programmed when the state folder is used again.
void seedSimulatedProgram(FlashModel& flash);

// moduleKnown/baseKnown: the board's flash came from a state file that existed (a fresh
// state folder is seeded with the simulated firmware and starts as usual).
std::optional<Board> bootloaderAtPowerUp(const FlashModel& module, bool moduleKnown, const FlashModel& base,
                                         bool baseKnown, bool twoBoards);

}  // namespace lidarsim
