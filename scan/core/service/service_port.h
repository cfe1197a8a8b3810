#pragma once
// What every service procedure (console, parameters, base page, upgrade, voltage check,
// calibration, motion) asks of whoever runs it: the driver, a log line, a status line,
// progress, one yes/no question and one information message, and a chance to keep its
// window alive between steps. The settings dialog and the main window implement it over
// their widgets, cloudwend-cli over the terminal, the tests with scripted answers. Each
// job's port derives from it and adds only its own extras. All calls come on the thread
// that runs the procedure.
#include <QString>

namespace lumirak {
class LumirakDriver;
}

namespace cloudwend {

class ServicePort {
public:
    virtual ~ServicePort() = default;

    // The driver to use; null when there is none.
    virtual lumirak::LumirakDriver* driver() = 0;
    // A line for the log view.
    virtual void logLine(const QString& line) { (void)line; }
    // What is being done now, for a status line or progress label.
    virtual void status(const QString& text) { (void)text; }
    // Keeps the caller alive between steps (a window processes its pending events).
    virtual void refresh() {}
    // Progress of the current step: value out of maximum.
    virtual void progress(int value, int maximum) { (void)value, (void)maximum; }
    // A yes/no question for the user; true for yes. The default declines.
    virtual bool ask(const QString& text) { (void)text; return false; }
    // An information message for the user.
    virtual void message(const QString& text) { (void)text; }
};

}  // namespace cloudwend
