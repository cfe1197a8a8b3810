#pragma once
// The service procedures of the parameter tabs over the configuration console: reading the
// module's parameters, writing its two anti-interference switches, and the two maintenance
// words that use the console (module check, motor action control off). Widget-free: the
// settings dialog, cloudwend-cli params and the tests run them through ParamPort.
//
// Every procedure that entered (or tried to enter) the console leaves it on every exit:
// the device is reset and, on the pass-through path, the base's pass-through is off again.
// Pauses and wait limits go through lumirak::timing.
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

#include "service/config_console.h"
#include "console_text.h"
#include "service/params/param_catalogue.h"

namespace cloudwend {

class ParamPort : public ServicePort {
public:
    // Replaces the driver by a fresh one connected in normal mode at the port's baud rate;
    // null when it cannot be opened.
    virtual lumirak::LumirakDriver* reconnect() { return nullptr; }
    // Replaces the driver by a fresh one connected in bootloader mode (8E1) at `baud`;
    // null when it cannot be opened.
    virtual lumirak::LumirakDriver* reconnectBootloader(uint32_t baud) { (void)baud; return nullptr; }
    // Replaces the driver by a fresh unconnected one.
    virtual void releaseDriver() {}
};

// Why a procedure stopped.
enum class ParamFailure {
    None,
    NoDevice,           // no driver, or it cannot be opened
    EnterFailed,        // the console could not be entered
    NotConfigMode,      // entered, but the base does not pass the line to the module
    NotModule,          // the board that answered is the base, not the module
    DumpMissing,        // no parameter dump arrived (or it was cut short)
    SwitchReplyMissing, // a switch command got no answer: nothing was stored
    SwitchReplyWrong,   // a switch answer named no switch, or the wrong value twice
    Refused,            // the request itself is not valid (nothing sent)
    BootJumpFailed,     // the base did not answer the jump into its bootloader
    BootConnectFailed,  // the line could not be opened in bootloader mode
    FlashFailed,        // the flash job failed
    NoKey,              // the page key is not set
    ScratchFailed,      // the scratch file could not be written
};

struct ModuleRead {
    ParamFailure failure = ParamFailure::None;
    QString detail;                                  // the cause in words, for logs and the CLI
    std::vector<lumirak::console::DumpItem> items;   // every item of the dump, in order
    std::vector<params::DumpValue> values;           // the catalogue's items
    bool ok() const { return failure == ParamFailure::None; }
};

// Enter, require the pass-through (status 1), dump (0xDA, 850 bytes, once more on failure),
// leave. Progress 0..4.
ModuleRead readModuleParameters(ParamPort& port, bool twoBoard);

struct ModuleWrite {
    ParamFailure failure = ParamFailure::None;
    QString detail;
    bool stored = false;                // 0xD5 was sent
    QMap<QString, int> reported;        // the switch values the device named last
    bool ok() const { return failure == ParamFailure::None; }
};

// Writes the wanted switch positions (combo index 0 off, 1 on) of "Flag_SN_Deal" (toggled by
// 0xC2) and "Flag_GN_Deal" (0xC3). Each switch command toggles; a reply that does not show
// the wanted value is answered by the command once more. Only when every switch shows its
// wanted value are the parameters stored (0xD5 twice); otherwise the device is reset
// without a store, so its stored parameters stay as they were. Progress 0..4.
ModuleWrite writeModuleSwitches(ParamPort& port, bool twoBoard, int snIndex, int gnIndex);

// "QUARTZLOCK": reconnect (asking to retry), enter, forced console burst, store, leave.
bool runModuleCheck(ParamPort& port, bool twoBoard);
// "QUILT": reconnect, enter, dump; when "Val_MotorActionCtl_Use" is set, toggle it off
// (0xF7), store and reset; leave.
bool runMotorActionControlOff(ParamPort& port, bool twoBoard);

// Reads the rest of a console line that arrived in part (the wait ends at its first bytes).
void completeReply(lumirak::LumirakDriver& driver, std::string* reply);

}  // namespace cloudwend
