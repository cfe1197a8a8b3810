/*
 * Turns a fatal signal into a dump file, a line on stderr and a separate report process, then lets
 * the program die from that same signal. install does the preparation in normal context and leaves
 * the results in globals, because little may be called safely inside a signal handler.
 * onFatalSignal works from those globals and fixed buffers. Its order matters: the dump and the
 * report come before the teardown, so a teardown that hangs or faults cannot lose them.
 */
#include "shell/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern char** environ;

namespace cloudwend {
namespace crash {

namespace {

// A signal added here also needs a case in signalName, or the dump calls it just "signal".
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackBytes = 64 * 1024;  // room for the handler after a stack overflow
constexpr int kBacktraceFrames = 64;

char g_program[4096];
bool g_hasProgram = false;
void (*g_teardown)() = nullptr;
long g_utcOffsetSeconds = 0;  // local time minus UTC, taken at install (localtime is not signal-safe)
// Set on the first fatal signal and never cleared, as the handler does not return.
volatile sig_atomic_t g_inHandler = 0;
alignas(16) char g_altStack[kAltStackBytes];

// A tiny formatter over a fixed buffer: no allocation, no locale, no stdio.
struct Text {
    char buf[512];
    size_t len = 0;
    void add(const char* s)
    {
        while (*s && len + 1 < sizeof(buf)) buf[len++] = *s++;
        buf[len] = '\0';
    }
    // Digits come out lowest first and are copied back reversed: 139 in base 10 is stored as
    // "931". The do loop makes zero print as "0".
    void addUnsigned(uintptr_t v, unsigned base)
    {
        char tmp[32];
        int n = 0;
        do {
            const unsigned digit = static_cast<unsigned>(v % base);
            tmp[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
            v /= base;
        } while (v && n < 32);
        while (n > 0 && len + 1 < sizeof(buf)) buf[len++] = tmp[--n];
        buf[len] = '\0';
    }
};

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The kernel blocks a signal while its handler runs, so without the unblocking raise would only
// leave it pending. Dying by the signal itself lets the parent process see the real cause.
[[noreturn]] void dieWithDefault(int sig)
{
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    _exit(128 + sig);
}

void startReportProcess(const char* codeHex, const char* addressHex)
{
    // _Fork skips the pthread_atfork handlers that fork would run, which could wait on a lock held
    // by the crashed thread.
    const pid_t pid = _Fork();
    if (pid != 0) return;  // parent (or failure): go on with the teardown
    // Child: no inherited handler mask, none of the parent's descriptors (the lidar's port
    // must be free for a restart while the report is on screen).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // The copy below takes exactly this literal's size, so kCrashReportSwitch must keep the same
    // length, terminator included.
    char sw[sizeof("--crash-report")];
    std::memcpy(sw, kCrashReportSwitch, sizeof(sw));
    char code[32], address[32];
    std::strncpy(code, codeHex, sizeof(code) - 1);
    code[sizeof(code) - 1] = '\0';
    std::strncpy(address, addressHex, sizeof(address) - 1);
    address[sizeof(address) - 1] = '\0';
    char* argv[] = {g_program, sw, code, address, nullptr};
    ::execve(g_program, argv, environ);
    // Reached only if execve failed; _exit avoids running the parent's exit handlers in the child.
    _exit(127);
}

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    // A further fatal signal during handling or teardown ends the process without a second dump.
    if (g_inHandler) dieWithDefault(sig);
    g_inHandler = 1;

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // 23:30:00 UTC with an offset of 3600 gives 88200 % 86400 = 1800, that is 00:30:00. The
    // remainder is negative only for a clock before 1970.
    long local = static_cast<long>((now.tv_sec + g_utcOffsetSeconds) % 86400);
    if (local < 0) local += 86400;
    char name[32];
    formatDumpName(local, now.tv_nsec / 1000000, name);

    // si_addr means something only for faults raised by the CPU (si_code > 0).
    const uintptr_t address = (info && info->si_code > 0) ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    // This code is the signal number in hex, "b" for SIGSEGV; the "code:" line in the dump is
    // si_code instead.
    Text code, addr;
    code.addUnsigned(static_cast<uintptr_t>(sig), 16);
    addr.addUnsigned(address, 16);

    // The name is relative, so the dump lands in the current directory. It carries no date: a dump
    // from the same millisecond of another day is replaced.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        Text head;
        head.add("cloudwend crash\nsignal: ");
        head.addUnsigned(static_cast<uintptr_t>(sig), 10);
        head.add(" (");
        head.add(signalName(sig));
        head.add(")\ncode: ");
        head.addUnsigned(static_cast<uintptr_t>(info ? static_cast<unsigned>(info->si_code) : 0u), 10);
        head.add("\naddress: 0x");
        head.add(addr.buf);
        head.add("\nthread: ");
        head.addUnsigned(static_cast<uintptr_t>(::syscall(SYS_gettid)), 10);
        head.add("\nbacktrace:\n");
        // Written before unwinding, so the header survives if backtrace itself faults.
        writeAll(fd, head.buf, head.len);
        void* frames[kBacktraceFrames];
        const int n = backtrace(frames, kBacktraceFrames);
        // Writes straight to the descriptor, where backtrace_symbols would call malloc.
        backtrace_symbols_fd(frames, n, fd);
        // Left open: the process ends right after and the kernel closes it.
    }
    Text note;
    note.add("cloudwend: fatal ");
    note.add(signalName(sig));
    note.add(", dump ");
    note.add(fd >= 0 ? name : "not written");
    note.add("\n");
    writeAll(STDERR_FILENO, note.buf, note.len);

    if (g_hasProgram) startReportProcess(code.buf, addr.buf);

    // The default SIGALRM action kills the process if the teardown overruns its limit; an
    // application handler left in place would prevent that.
    if (g_teardown) {
        ::signal(SIGALRM, SIG_DFL);
        alarm(kTeardownLimitSeconds);
        g_teardown();
        alarm(0);
    }
    dieWithDefault(sig);
}

}  // namespace

// Needs 17 bytes in out, terminator included. 3723 seconds and 45 milliseconds give
// "01:02:03:045.dmp".
void formatDumpName(long secondsOfDay, long milliseconds, char* out)
{
    const long h = secondsOfDay / 3600, m = secondsOfDay / 60 % 60, s = secondsOfDay % 60;
    const long parts[] = {h, m, s};
    size_t i = 0;
    for (long p : parts) {
        out[i++] = static_cast<char>('0' + p / 10 % 10);
        out[i++] = static_cast<char>('0' + p % 10);
        out[i++] = ':';
    }
    out[i++] = static_cast<char>('0' + milliseconds / 100 % 10);
    out[i++] = static_cast<char>('0' + milliseconds / 10 % 10);
    out[i++] = static_cast<char>('0' + milliseconds % 10);
    std::memcpy(out + i, ".dmp", 5);
}

bool install(const Options& options)
{
    // An empty or overlong path only turns the report process off; dumps are still written.
    g_hasProgram = !options.reportProgram.empty() && options.reportProgram.size() < sizeof(g_program);
    if (g_hasProgram) std::memcpy(g_program, options.reportProgram.c_str(), options.reportProgram.size() + 1);
    g_teardown = options.teardown;

    const time_t t = time(nullptr);
    struct tm tmLocal {};
    if (localtime_r(&t, &tmLocal)) g_utcOffsetSeconds = tmLocal.tm_gmtoff;

    // backtrace() loads its unwinder on first use; do that now, outside any handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t ss {};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof(g_altStack);
    ss.ss_flags = 0;
    // The alternate stack belongs to the thread that calls install. If it cannot be set, the
    // handlers run on the normal stack.
    const bool altStack = sigaltstack(&ss, nullptr) == 0;

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | (altStack ? SA_ONSTACK : 0);
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    // sigaction stands before ok so that one failure does not skip the remaining signals.
    for (int sig : kFatalSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

}  // namespace crash
}  // namespace cloudwend
