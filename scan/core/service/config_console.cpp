/*
 * Brings a device into its text console, reads the module's parameter dump there and takes the
 * device out again. ConfigConsole works through the port's driver: toggle() records the
 * pass-through status, text() the last reply and whether a module has named itself, and the entry
 * sequences choose their next step from these. readModuleDump() runs the whole cycle of entering,
 * checking which board answers, dumping, leaving and parsing. Once an entry has been tried,
 * leave() has to follow, also when the entry failed.
 */
#include "service/config_console.h"

#include "lumirak_driver.h"
#include "timing.h"

namespace cloudwend {

namespace {

constexpr uint8_t kToggle = 0x11;

namespace console = lumirak::console;

}  // namespace

void ConfigConsole::note(const std::string& reply)
{
    reply_ = reply;
    // Holds until the next enter(): a later reply without the module's name does not take the
    // identification back.
    if (console::namesModule(reply)) moduleNamed_ = true;
}

int ConfigConsole::toggle()
{
    lumirak::LumirakDriver* d = port_.driver();
    if (!d) return ResultFailed;
    port_.refresh();
    const int r = d->requestStatusByte(kToggle, passThroughStatus_, kConsoleWaitMs);
    if (r == ResultOk && passThroughStatus_ == 1) toggledOn_ = true;
    if (r == ResultOk && passThroughStatus_ != 1) toggledOn_ = false;
    return r;
}

int ConfigConsole::text(uint8_t code, size_t minBytes)
{
    lumirak::LumirakDriver* d = port_.driver();
    if (!d) return ResultFailed;
    port_.refresh();
    std::string reply;
    const int r = d->requestConsoleText(code, reply, minBytes, kConsoleWaitMs);
    // Recorded on failure too, so that log lines and error texts show the latest reply and not an
    // earlier one.
    note(reply);
    return r;
}

bool ConfigConsole::entryStep(size_t minBytes, bool requireOn)
{
    const int r = text(kConsoleEnter, minBytes);
    return r == ResultOk && (!requireOn || reply_.find("ON") != std::string::npos);
}

bool ConfigConsole::enter(QString* message)
{
    moduleNamed_ = false;
    toggledOn_ = false;
    reply_.clear();
    port_.status(QStringLiteral("Entering the configuration console"));
    return twoBoard_ ? enterThroughBase(message) : enterDirect(message);
}

bool ConfigConsole::enterDirect(QString* message)
{
    // Two attempts that need "ON" in the reply; the third takes any reply in time.
    const size_t bytes[3] = {13, 15, 15};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (entryStep(bytes[attempt], attempt < 2)) {
            // No status byte is exchanged on the direct path, so the status is set by hand.
            passThroughStatus_ = 1;
            if (message) *message = QStringLiteral("success");
            return true;
        }
    }
    // message stays unset here, which makes readModuleDump() quote the last reply instead.
    port_.logLine(fromDevice(console::displayText(reply_)));
    return false;
}

bool ConfigConsole::enterThroughBase(QString* message)
{
    if (toggle() == ResultOk) {
        port_.logLine(QStringLiteral("Master[true]: success"));
        // Toggles again only while the status is not 1: answers of 0 and then 1 cost one extra
        // toggle. The entry goes on even if 1 never comes.
        for (int more = 0; more < 2 && passThroughStatus_ != 1; ++more) {
            lumirak::timing::pauseMs(500);
            toggle();
        }
        lumirak::timing::pauseMs(200);
        bool ok = entryStep(13);
        if (!ok) {
            lumirak::timing::pauseMs(200);
            ok = entryStep(13);
        }
        if (!ok) {
            lumirak::LumirakDriver* d = port_.driver();
            std::string reply;
            port_.refresh();
            // A successful burst is followed by two or three stores; the third is sent only if the
            // second fails.
            if (d && d->consoleBurst(reply, 15, kConsoleWaitMs) == ResultOk) {
                note(reply);
                text(kConsoleStore, 15);  // the first store's answer does not count
                ok = text(kConsoleStore, 15) == ResultOk || text(kConsoleStore, 15) == ResultOk;
            } else {
                note(reply);
            }
        }
        if (!ok) {
            ok = entryStep(14);
            if (!ok) {
                port_.logLine(QStringLiteral("Master[true]: Failed to Enter[%1].....").arg(fromDevice(reply_)));
                lumirak::timing::pauseMs(1000);
                ok = entryStep(15) || entryStep(15);
                if (!ok) {
                    port_.logLine(QStringLiteral("Master[true]: Failed to Enter 1[%1].....").arg(fromDevice(reply_)));
                    return false;
                }
            }
        }
        return true;
    }

    port_.logLine(QStringLiteral("Master[true]: failed"));
    const int second = toggle();
    for (int more = 0; more < 2 && passThroughStatus_ != 1; ++more) {
        lumirak::timing::pauseMs(100);
        toggle();
    }
    // Judges the toggle sent right after the failed one; the extra toggles can change
    // passThroughStatus_ but not this choice.
    if (second == ResultOk) {
        for (size_t bytes : {13, 13, 15, 15})
            if (entryStep(bytes)) return true;
        return false;
    }
    if (text(kToggle, 15) != ResultOk) {
        // The one failure of either entry sequence that fills message.
        if (message) *message = QStringLiteral("开启模式失败,请重新插拔设备");
        return false;
    }
    if (console::namesModule(reply_)) return true;
    // The result is ignored, so returning true here does not mean that the module answered;
    // readModuleDump() checks that separately.
    text(kToggle, 15);
    port_.logLine(fromDevice(console::displayText(reply_)));
    return true;
}

void ConfigConsole::leave()
{
    lumirak::LumirakDriver* d = port_.driver();
    if (!d) return;
    port_.status(QStringLiteral("Leaving the configuration console"));
    port_.refresh();
    d->resetDevice(kConsoleWaitMs);
    if (!twoBoard_) return;
    // The base must not stay in pass-through: toggle until it reports the normal state
    // (one more try when a toggle goes unanswered).
    int r = toggle();
    // At most three toggles are sent: an unanswered first one is repeated, and a status of 1 then
    // brings one more, whose answer is not looked at.
    if (r != ResultOk) r = toggle();
    if (r == ResultOk && passThroughStatus_ == 1) toggle();
}

ModuleDump readModuleDump(ServicePort& port, bool twoBoard)
{
    ModuleDump out;
    lumirak::LumirakDriver* d = port.driver();
    if (!d) {
        out.error = QStringLiteral("no device");
        return out;
    }
    ConfigConsole c(port, twoBoard);
    c.setPassThroughStatus(0);  // an earlier status byte must not count for this entry
    QString message;
    if (!c.enter(&message)) {
        c.leave();
        out.error = QStringLiteral("the configuration console could not be entered");
        if (!message.isEmpty()) out.error += QStringLiteral(": ") + message;
        else if (!c.lastReply().empty())
            out.error += QStringLiteral(" (last reply: %1)").arg(fromDevice(console::displayText(c.lastReply())).trimmed());
        return out;
    }
    if (!c.moduleConfirmed()) {
        c.leave();
        // leave() does not change the last reply, so this still judges the one from the entry.
        out.error = console::namesBase(c.lastReply())
                        ? QStringLiteral("the console that answered is the base board's, not the module's")
                        : QStringLiteral("the module did not identify itself on the console");
        return out;
    }
    std::string dump;
    bool complete = false;
    for (int attempt = 0; attempt < 2 && !complete; ++attempt) {
        port.refresh();
        port.status(QStringLiteral("Reading the module's parameters"));
        const int r = d->requestConsoleText(kConsoleDump, dump, kConsoleDumpBytes, kConsoleWaitMs);
        if (r == ResultOk) {
            // The wait ends at the first 850 bytes: collect the rest of the dump too.
            lumirak::timing::pauseMs(kConsoleDumpSettleMs);
            size_t more = 0;
            d->readPendingText(dump, more);
        }
        // Length alone is not enough: a dump cut in the middle of a line lacks the final newline
        // and is requested once more.
        complete = r == ResultOk && dump.size() >= kConsoleDumpBytes && dump.back() == '\n';
    }
    c.leave();
    // Set before the checks below, so a result with an error still carries the raw text.
    out.text = dump;
    if (!complete) {
        out.error = QStringLiteral("the parameter dump was cut short (%1 bytes)").arg(dump.size());
        return out;
    }
    // The earlier confirmation rests on the entry replies; the dump has to name the module itself.
    if (console::namesBase(dump) || !console::namesModule(dump)) {
        out.error = QStringLiteral("the dump came from the base board, not the module");
        return out;
    }
    out.items = console::parseDump(dump);
    if (out.items.empty()) {
        out.error = QStringLiteral("the dump holds no parameters");
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace cloudwend
