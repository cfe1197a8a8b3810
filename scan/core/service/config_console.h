#pragma once
// Entering and leaving the lidar's configuration console, and reading the module's
// parameter dump. Widget-free: the settings dialog, calibration, the upgrade flows and the
// command-line tool run these through their ServicePort. All pauses and wait limits go through
// lumirak::timing, so tests run the seconds-long ladders scaled.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "console_text.h"
#include "service/service_port.h"

namespace cloudwend {

// Wait limit of every console exchange of the procedures below.
constexpr uint32_t kConsoleWaitMs = 2000;
// Console codes every console job uses: enter the console, store the parameters.
constexpr uint8_t kConsoleEnter = 0xF0;
constexpr uint8_t kConsoleStore = 0xD5;
// The parameter dump: its code, the bytes the first wait asks for, the pause before the rest.
constexpr uint8_t kConsoleDump = 0xDA;
constexpr size_t kConsoleDumpBytes = 850;
constexpr int kConsoleDumpSettleMs = 100;

// Text the device sent (Latin-1 bytes) as a QString for the log and the user.
inline QString fromDevice(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

class ConfigConsole {
public:
    // twoBoard: the module sits behind a base and is reached through its pass-through
    // (lumirak::models::consoleThroughBase gives the rule by model name); false: the
    // console of the first board on the line.
    ConfigConsole(ServicePort& port, bool twoBoard) : port_(port), twoBoard_(twoBoard) {}

    // Brings the console up; on the direct path *message becomes "success". On failure the
    // log view got the reason; *message may hold the text for the user.
    bool enter(QString* message);
    // Resets the device (it leaves the console and restarts into normal mode) and, on the
    // pass-through path, turns the pass-through off again. Safe after a failed enter.
    void leave();

    bool twoBoard() const { return twoBoard_; }
    // The last status byte of the pass-through toggle (left unchanged by a failed read).
    uint8_t passThroughStatus() const { return passThroughStatus_; }
    void setPassThroughStatus(uint8_t value) { passThroughStatus_ = value; }
    // True when the module itself answered during enter: a reply named it, or the base
    // reported the pass-through on. A successful enter without this may have reached the
    // base board instead.
    bool moduleConfirmed() const { return moduleNamed_ || (twoBoard_ && passThroughStatus_ == 1 && toggledOn_); }
    // The reply text of the last entry step.
    const std::string& lastReply() const { return reply_; }

private:
    bool enterDirect(QString* message);
    bool enterThroughBase(QString* message);
    int toggle();
    bool entryStep(size_t minBytes, bool requireOn = false);
    int text(uint8_t code, size_t minBytes);
    void note(const std::string& reply);

    ServicePort& port_;
    bool twoBoard_;
    uint8_t passThroughStatus_ = 0;
    bool moduleNamed_ = false;
    bool toggledOn_ = false;
    std::string reply_;
};

struct ModuleDump {
    bool ok = false;
    QString error;                              // why not, for the user
    std::string text;                           // the raw dump
    std::vector<lumirak::console::DumpItem> items;
};

// Reads the module's parameter dump: enters the console on the given path, requires the
// module to have answered, asks for the dump (once more when the first is not complete),
// and always leaves the console with the pass-through off, success or not.
ModuleDump readModuleDump(ServicePort& port, bool twoBoard);

}  // namespace cloudwend
