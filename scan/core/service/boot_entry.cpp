/*
 * Brings a board from its running program into its bootloader: enter the console, run the caller's
 * hook, send the jump, hand back the answer. Each step needs the one before it, and a failure ends
 * the sequence with its own code.
 */
#include "service/boot_entry.h"

#include <QString>

#include "lumirak_driver.h"
#include "service/config_console.h"
#include "timing.h"

namespace cloudwend {

namespace {

constexpr int kJumpTries = 2;

// The shortest answer that counts: the base's jump line, or the module's (or the base's
// upgrade-mode lines for the module behind it).
size_t replyBytes(BootJump jump) { return jump == BootJump::Base ? 10 : 15; }

}  // namespace

BootEntry enterBootloader(ServicePort& port, BootJump jump, const BootEntryOptions& options)
{
    BootEntry out;
    lumirak::LumirakDriver* d = port.driver();
    if (!d) {
        out.failure = BootEntryFailure::NoDevice;
        return out;
    }
    ConfigConsole console(port, false);
    bool entered = false;
    for (int i = 0; i < options.consoleTries && !entered; ++i) {
        if (i > 0) lumirak::timing::pauseMs(options.consolePauseMs);
        console.setPassThroughStatus(0);
        QString message;
        entered = console.enter(&message);
    }
    if (!entered) {
        console.leave();
        out.failure = BootEntryFailure::ConsoleFailed;
        return out;
    }
    if (options.inConsole) options.inConsole();
    int rc = ResultFailed;
    for (int i = 0; i < kJumpTries && rc != ResultOk; ++i) {
        port.refresh();
        // Emptied before each try, so the text returned belongs to the last jump sent.
        out.reply.clear();
        // The module behind the base has its own driver call, while the other two jumps send their
        // enum value as the command byte.
        rc = jump == BootJump::ModuleBehindBase
                 ? d->queryUpgradeBaud(out.reply, replyBytes(jump), kConsoleWaitMs)
                 : d->requestConsoleText(static_cast<uint8_t>(jump), out.reply, replyBytes(jump), kConsoleWaitMs);
    }
    if (rc != ResultOk) {
        console.leave();
        out.failure = BootEntryFailure::NoAnswer;
    }
    // On success the console is not left, because leaving resets the board and would undo the
    // jump.
    return out;
}

}  // namespace cloudwend
