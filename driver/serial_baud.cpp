/*
 * Sets and reads a tty's line rate and sums its error counters through ioctl calls on a descriptor
 * that stays the caller's.
 */
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "serial_linux.h"

namespace serial {
namespace linux_tty {

bool setBaudRate(int fd, uint32_t baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    // BOTHER makes the kernel take the plain numbers in c_ispeed and c_ospeed; the input rate has
    // its own selector, IBSHIFT bits higher.
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

uint32_t baudRate(int fd)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

long lineErrorCount(int fd)
{
    struct serial_icounter_struct c;
    if (ioctl(fd, TIOCGICOUNT, &c) != 0) return -1;
    return static_cast<long>(c.frame) + c.overrun + c.parity + c.brk + c.buf_overrun;
}

}  // namespace linux_tty
}  // namespace serial
