/* LD_PRELOAD shim for serial tools that check their line settings on a pseudo-terminal.
 *
 * A Linux pty keeps the bytes but not the parity and stop-bit settings a program asks for:
 * tcgetattr() after tcsetattr(8E1) reports no parity, and a tool that reads its settings
 * back (stm32flash does) gives up. This shim remembers the c_cflag each descriptor was set
 * to and reports it back from tcgetattr(); nothing else changes, every byte goes through
 * unchanged. Used to run such tools against the virtual lidar's pty. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>

#define MAX_FDS 1024

static tcflag_t requested[MAX_FDS];
static unsigned char known[MAX_FDS];

typedef int (*tcsetattr_fn)(int, int, const struct termios *);
typedef int (*tcgetattr_fn)(int, struct termios *);

int tcsetattr(int fd, int actions, const struct termios *t)
{
    static tcsetattr_fn real;
    if (!real) *(void **)&real = dlsym(RTLD_NEXT, "tcsetattr");
    const int r = real(fd, actions, t);
    if (r == 0 && fd >= 0 && fd < MAX_FDS && t) {
        requested[fd] = t->c_cflag;
        known[fd] = 1;
    }
    return r;
}

int tcgetattr(int fd, struct termios *t)
{
    static tcgetattr_fn real;
    if (!real) *(void **)&real = dlsym(RTLD_NEXT, "tcgetattr");
    const int r = real(fd, t);
    if (r == 0 && fd >= 0 && fd < MAX_FDS && known[fd] && t) t->c_cflag = requested[fd];
    return r;
}
