/*
 * Runs the parameter jobs that talk to the module's text console: reading the dump, setting the
 * two switches, the module check and turning the motor action control off. Each job enters a
 * ConfigConsole, exchanges commands through the port's driver and calls leave() before it returns,
 * on failure as well. Reading and switching enter through openModuleConsole, which insists on a
 * confirmed module and reports a ParamFailure. The other two enter through reconnectAndEnter,
 * which makes a new connection and lets the user decide about retries. Changed settings outlast
 * the closing reset only if the store command was sent before it.
 */
#include "service/params/param_procedures.h"

#include <QCoreApplication>
#include <memory>

#include "lumirak_driver.h"
#include "timing.h"

namespace cloudwend {

namespace {

namespace console = lumirak::console;

constexpr uint8_t kStore = 0xD5;
// The byte counts given with a command say how much of the reply ends the wait, not how long the
// reply is. Where the text matters, completeReply collects the rest.
constexpr size_t kStoreBytes = 5;
constexpr size_t kSwitchBytes = 5;
constexpr size_t kCheckBurstBytes = 15;
constexpr size_t kCheckStoreBytes = 20;
constexpr uint8_t kMotorToggle = 0xF7;
constexpr size_t kMotorToggleBytes = 30;
constexpr int kLineSettleStepMs = 20;
constexpr int kLineSettleSteps = 10;
constexpr int kAfterMotorResetMs = 100;
const char kMotorKey[] = "Val_MotorActionCtl_Use";

// The source string is the lookup key in the dialog's translations. Editing one here loses its
// translation, and the source text itself is then shown.
QString text(const char* source)
{
    return QCoreApplication::translate(params::kTextContext, source);
}

// Reads a whole dump: the wait ends at the first 850 bytes, the rest follows.
bool readDump(ParamPort& port, lumirak::LumirakDriver& d, std::string* dump)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        port.refresh();
        // Each attempt starts empty, so a cut first dump cannot mix with the second. After two
        // failures the text of the last attempt stays here, and readModuleParameters reports its
        // size.
        dump->clear();
        if (d.requestConsoleText(kConsoleDump, *dump, kConsoleDumpBytes, kConsoleWaitMs) != ResultOk) continue;
        lumirak::timing::pauseMs(kConsoleDumpSettleMs);
        size_t more = 0;
        d.readPendingText(*dump, more);
        completeReply(d, dump);
        // Text without a single parsable item counts as a failed attempt, even though the request
        // itself succeeded.
        if (!console::parseDump(*dump).empty()) return true;
    }
    return false;
}

// Enters the console; on failure it is left again (the device reset, pass-through off).
bool enterOrLeave(ParamPort& port, ConfigConsole& c, QString* detail)
{
    // Cleared before entering, so that a 1 seen afterwards by openModuleConsole stems from this
    // entry.
    c.setPassThroughStatus(0);
    QString message;
    if (c.enter(&message)) return true;
    c.leave();
    *detail = QStringLiteral("the configuration console could not be entered");
    if (!message.isEmpty()) *detail += QStringLiteral(": ") + message;
    else if (!c.lastReply().empty())
        *detail += QStringLiteral(" (last reply: %1)").arg(fromDevice(console::displayText(c.lastReply())).trimmed());
    port.logLine(*detail);
    return false;
}

// Opens the module's console for a read or a write (progress 0 and 1 of 4). Null, with the
// console left again and *failure and *detail saying why, when there is no device, the
// console does not open, the base does not pass the line through or the module did not
// identify itself.
std::unique_ptr<ConfigConsole> openModuleConsole(ParamPort& port, bool twoBoard, ParamFailure* failure,
                                                 QString* detail)
{
    port.progress(0, 4);
    if (!port.driver()) {
        *failure = ParamFailure::NoDevice;
        *detail = QStringLiteral("no device");
        return nullptr;
    }
    auto c = std::make_unique<ConfigConsole>(port, twoBoard);
    if (!enterOrLeave(port, *c, detail)) {
        *failure = ParamFailure::EnterFailed;
        port.progress(0, 4);
        return nullptr;
    }
    port.progress(1, 4);
    // Required of single-board units as well, since twoBoard is not consulted here.
    if (c->passThroughStatus() != 1) {
        c->leave();
        *failure = ParamFailure::NotConfigMode;
        *detail = QStringLiteral("the base does not pass the line through to the module");
        port.progress(0, 4);
        return nullptr;
    }
    // The direct path of some two-board units reaches the base's console: its answers must
    // not be taken for the module's.
    if (!c->moduleConfirmed()) {
        c->leave();
        *failure = ParamFailure::NotModule;
        *detail = console::namesBase(c->lastReply())
                      ? QStringLiteral("the console that answered is the base board's, not the module's")
                      : QStringLiteral("the module did not identify itself on the console");
        port.progress(0, 4);
        return nullptr;
    }
    // The console is still entered at this point; the caller has to call leave() when done.
    return c;
}

}  // namespace

// Takes a newline at the end as the sign of a complete reply. A reply that already ends in one
// costs no wait; otherwise it polls up to 10 times at 20 ms, 200 ms in all, and then keeps what
// has arrived without reporting a failure.
void completeReply(lumirak::LumirakDriver& driver, std::string* reply)
{
    for (int i = 0; i < kLineSettleSteps && (reply->empty() || reply->back() != '\n'); ++i) {
        lumirak::timing::pauseMs(kLineSettleStepMs);
        size_t more = 0;
        driver.readPendingText(*reply, more);
    }
}

ModuleRead readModuleParameters(ParamPort& port, bool twoBoard)
{
    ModuleRead out;
    // May be null here; openModuleConsole checks for that and returns null, so the pointer is used
    // only after the test of c.
    lumirak::LumirakDriver* d = port.driver();
    const std::unique_ptr<ConfigConsole> c = openModuleConsole(port, twoBoard, &out.failure, &out.detail);
    if (!c) return out;
    port.progress(2, 4);
    std::string dump;
    const bool got = readDump(port, *d, &dump);
    port.progress(3, 4);
    // Left before the dump is judged, so the error returns below need no cleanup of their own.
    c->leave();
    port.progress(4, 4);
    if (!got) {
        out.failure = ParamFailure::DumpMissing;
        out.detail = QStringLiteral("no parameter dump arrived (%1 bytes)").arg(dump.size());
        return out;
    }
    // Checked again on the dump itself: one that names the base is refused even if it names the
    // module too.
    if (console::namesBase(dump) || !console::namesModule(dump)) {
        out.failure = ParamFailure::NotModule;
        out.detail = QStringLiteral("the dump came from the base board, not the module");
        return out;
    }
    out.items = console::parseDump(dump);
    // Keeps the dump's order and its duplicates, because catalogueValues tells the second "Period"
    // from the first by position.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : out.items) pairs.emplace_back(item.key, item.value);
    out.values = params::catalogueValues(pairs);
    return out;
}

ModuleWrite writeModuleSwitches(ParamPort& port, bool twoBoard, int snIndex, int gnIndex)
{
    ModuleWrite out;
    const params::Param* switches[2] = {params::findParam(params::Board::Module, QStringLiteral("Flag_SN_Deal")),
                                        params::findParam(params::Board::Module, QStringLiteral("Flag_GN_Deal"))};
    const int wanted[2] = {snIndex, gnIndex};
    // Both selections are checked before the console is opened, so a refused request never touches
    // the device. A combo box without a selection gives -1, which falls below the minimum of 0.
    for (int i = 0; i < 2; ++i) {
        if (wanted[i] < switches[i]->minimum || wanted[i] > switches[i]->maximum) {
            out.failure = ParamFailure::Refused;
            out.detail = QStringLiteral("%1 has no selection").arg(QLatin1String(switches[i]->key));
            return out;
        }
    }
    lumirak::LumirakDriver* d = port.driver();
    const std::unique_ptr<ConfigConsole> c = openModuleConsole(port, twoBoard, &out.failure, &out.detail);
    if (!c) return out;
    port.progress(2, 4);
    // Which switch a command flips is the firmware's: the reply names the key it flipped,
    // and that key's value is compared (a firmware may map 0xC2 and 0xC3 the other way).
    bool switchReached[2] = {false, false};
    for (int i = 0; i < 2 && out.ok(); ++i) {
        QString key = QString::fromLatin1(switches[i]->key);
        // The firmware flips the switch on every command and names its new value: at most
        // two commands reach the wanted position.
        bool reached = false;
        int flipped = i;  // the switch the last reply named
        // With 1 wanted and 1 set, the first command reports 0 and the second brings back 1; with
        // 0 set, the first command is enough.
        for (int attempt = 0; attempt < 2 && !reached; ++attempt) {
            port.refresh();
            std::string reply;
            const int r = d->requestConsoleText(switches[i]->switchCode, reply, kSwitchBytes, kConsoleWaitMs);
            if (r != ResultOk) {
                out.failure = ParamFailure::SwitchReplyMissing;
                out.detail = QStringLiteral("no answer to the %1 switch command 0x%2")
                                 .arg(key)
                                 .arg(switches[i]->switchCode, 2, 16, QLatin1Char('0'));
                break;
            }
            completeReply(*d, &reply);
            std::string value;
            long shown = -1;
            int named = -1;
            // A key whose value does not parse as a combo index counts as not named, because there
            // would be nothing to compare.
            for (int k = 0; k < 2 && named < 0; ++k) {
                if (console::findItem(console::parseDump(reply), switches[k]->key, &value) &&
                    console::comboValue(value, &shown))
                    named = k;
            }
            if (named < 0) {
                out.failure = ParamFailure::SwitchReplyWrong;
                out.detail = QStringLiteral("the answer to the %1 switch command does not name it: %2")
                                 .arg(key, fromDevice(console::displayText(reply)).trimmed());
                break;
            }
            // From here on, messages and the comparison follow the switch that really moved. If
            // the first command flips Flag_GN_Deal, it is repeated until that switch matches
            // gnIndex, and the second command then deals with Flag_SN_Deal.
            flipped = named;
            key = QString::fromLatin1(switches[named]->key);
            out.reported[key] = static_cast<int>(shown);
            switchReached[named] = shown == wanted[named];
            reached = switchReached[named];
        }
        if (out.ok() && !reached) {
            out.failure = ParamFailure::SwitchReplyWrong;
            out.detail = QStringLiteral("%1 did not reach %2").arg(key).arg(wanted[flipped]);
        }
    }
    // Catches the case where both commands moved the same switch: each round above succeeded, but
    // the other switch was never reported at its wanted value.
    for (int i = 0; i < 2 && out.ok(); ++i) {
        if (switchReached[i]) continue;
        out.failure = ParamFailure::SwitchReplyWrong;
        out.detail = QStringLiteral("%1 did not reach %2").arg(QLatin1String(switches[i]->key)).arg(wanted[i]);
    }
    port.progress(3, 4);
    // Storing waits until both switches are confirmed, so a failure at the second one does not
    // keep the first one's change either.
    if (out.ok()) {
        for (int i = 0; i < 2; ++i) {
            std::string reply;
            port.refresh();
            d->requestConsoleText(kStore, reply, kStoreBytes, kConsoleWaitMs);
        }
        out.stored = true;
    } else {
        port.logLine(out.detail);
    }
    // Without a store the reset brings the stored parameters back.
    c->leave();
    port.progress(4, 4);
    return out;
}

namespace {

// Steps (1) and (2) of the maintenance words: a fresh connection and the console, each
// retried while the user says so. False when the user gave up (the console is left).
bool reconnectAndEnter(ParamPort& port, ConfigConsole** console, bool twoBoard, std::unique_ptr<ConfigConsole>* holder)
{
    for (;;) {
        if (!port.reconnect()) {
            // A console from an earlier round has already been left below, so giving up here needs
            // no leave().
            if (!port.ask(text("连接雷达失败, 请检查雷达连接, 是否继续?"))) return false;
            continue;
        }
        // The holder owns the console, while *console is only a view of it that goes stale when
        // the next round replaces the object.
        holder->reset(new ConfigConsole(port, twoBoard));
        *console = holder->get();
        (*console)->setPassThroughStatus(0);
        QString message;
        if ((*console)->enter(&message)) return true;
        (*console)->leave();
        if (!port.ask(text("校验失败,重新上电雷达, 是否继续?"))) return false;
    }
}

}  // namespace

// Returns false only when the user gives up in reconnectAndEnter. The burst and the store are each
// repeated once if the first request fails.
bool runModuleCheck(ParamPort& port, bool twoBoard)
{
    std::unique_ptr<ConfigConsole> holder;
    ConfigConsole* c = nullptr;
    if (!reconnectAndEnter(port, &c, twoBoard, &holder)) return false;
    // Fetched after the reconnect, since a pointer taken earlier could belong to the previous
    // connection.
    lumirak::LumirakDriver* d = port.driver();
    port.logLine(text("正在校验中....."));
    std::string reply;
    port.refresh();
    if (d->consoleBurst(reply, kCheckBurstBytes, kConsoleWaitMs) != ResultOk)
        d->consoleBurst(reply, kCheckBurstBytes, kConsoleWaitMs);
    port.refresh();
    if (d->requestConsoleText(kStore, reply, kCheckStoreBytes, kConsoleWaitMs) != ResultOk)
        d->requestConsoleText(kStore, reply, kCheckStoreBytes, kConsoleWaitMs);
    c->leave();
    port.logLine(text("校验完成....."));
    return true;
}

bool runMotorActionControlOff(ParamPort& port, bool twoBoard)
{
    std::unique_ptr<ConfigConsole> holder;
    ConfigConsole* c = nullptr;
    if (!reconnectAndEnter(port, &c, twoBoard, &holder)) return false;
    lumirak::LumirakDriver* d = port.driver();
    std::string dump;
    if (!readDump(port, *d, &dump)) {
        port.logLine(QStringLiteral("Failed to get Scan configure..."));
        c->leave();
        return false;
    }
    const auto items = console::parseDump(dump);
    for (const auto& item : items) port.logLine(QString::fromStdString(item.key));
    std::string value;
    long use = -1;
    // The command below toggles, so sending it with the value already at 0 would switch the
    // control on again. Nothing has changed in this case, so nothing is stored.
    if (console::findItem(items, kMotorKey, &value) && console::comboValue(value, &use) && use == 0) {
        port.logLine(QStringLiteral("current model is already close..."));
        port.logLine(QStringLiteral("Successed..."));
        c->leave();
        return true;
    }
    std::string reply;
    port.refresh();
    // Not repeated on failure: the toggle may have worked with only its reply lost, and a second
    // one would undo it.
    if (d->requestConsoleText(kMotorToggle, reply, kMotorToggleBytes, kConsoleWaitMs) != ResultOk) {
        port.logLine(QStringLiteral("Ｆailed to update Scan configure..."));
        c->leave();
        return false;
    }
    completeReply(*d, &reply);
    bool ok = false;
    if (!console::findItem(console::parseDump(reply), kMotorKey, &value) || !console::comboValue(value, &use)) {
        port.logLine(QStringLiteral("Failed to parse..."));
    } else if (use == 0) {
        // Sends the store twice, with one extra try if the first request fails: two commands
        // normally, three after a failed first one.
        for (int i = 0; i < 2; ++i) {
            std::string stored;
            if (d->requestConsoleText(kStore, stored, kStoreBytes, kConsoleWaitMs) != ResultOk && i == 0)
                d->requestConsoleText(kStore, stored, kStoreBytes, kConsoleWaitMs);
        }
        d->resetDevice(kConsoleWaitMs);
        // Keeps this reset apart from the one that leave() performs.
        lumirak::timing::pauseMs(kAfterMotorResetMs);
        port.logLine(QStringLiteral("Successed..."));
        ok = true;
    } else {
        port.logLine(QStringLiteral("Failed..."));
    }
    // The second reset of the sequence, and the pass-through off.
    c->leave();
    return ok;
}

}  // namespace cloudwend
