#pragma once
// The windows' half of a service port, written once for the settings dialog and the main
// window: the driver is the process-wide one, log lines go to the window's log sink, and
// refresh, progress, the yes/no question and the information message go to what the window
// lends (its progress display, its boxes, shown through the message seam so a test can
// answer them). A job's window port derives from WindowServicePort<ItsPort> and adds only
// its extras. Interface thread only.
#include <QString>
#include <functional>
#include <utility>

#include "lumirak_driver.h"

namespace cloudwend {

// What a window lends to a procedure. An empty member does nothing (an unset question
// answers No).
struct WindowSide {
    std::function<void(const QString&)> log;      // the log sink
    bool skipBlankLines = false;                  // blank lines never reach the sink
    std::function<void()> refresh;                // keeps the window painted between steps
    std::function<void(int, int)> progress;       // value, maximum
    std::function<bool(const QString&)> ask;      // a Yes/No box; true for Yes
    std::function<void(const QString&)> message;  // an information box
};

template <class Port>
class WindowServicePort : public Port {
public:
    explicit WindowServicePort(WindowSide side) : side_(std::move(side)) {}

    lumirak::LumirakDriver* driver() override { return lumirak::driver_instance::get(); }
    void logLine(const QString& line) override
    {
        if (!side_.log || (side_.skipBlankLines && line.trimmed().isEmpty())) return;
        side_.log(line);
    }
    void refresh() override
    {
        if (side_.refresh) side_.refresh();
    }
    void progress(int value, int maximum) override
    {
        if (side_.progress) side_.progress(value, maximum);
    }
    bool ask(const QString& text) override { return side_.ask ? side_.ask(text) : false; }
    void message(const QString& text) override
    {
        if (side_.message) side_.message(text);
    }

protected:
    WindowSide side_;
};

}  // namespace cloudwend
