#pragma once
// Linux-only helpers kept in their own translation unit, because <asm/termbits.h>
// (termios2, BOTHER) clashes with <termios.h>.
#include <cstdint>

namespace serial {
namespace linux_tty {

// Sets any input and output rate on an open tty through termios2/BOTHER.
bool setBaudRate(int fd, uint32_t baud);
// The output rate the kernel holds for the tty (0 on failure).
uint32_t baudRate(int fd);

// Line-error counters (framing, overrun, parity, break) summed; -1 where the tty has none
// (a pseudo-terminal, for instance).
long lineErrorCount(int fd);

}  // namespace linux_tty
}  // namespace serial
