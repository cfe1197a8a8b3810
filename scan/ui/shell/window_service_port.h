#pragma once
// The windows' half of a service port, written once for the settings dialog and the main
// window: the driver is the process-wide one, log lines go to the window's log sink, and
// refresh, progress, the yes/no question and the information message go to what the window
// lends (its progress display, its boxes, shown through the message seam so a test can
// answer them). A job's window port derives from WindowServicePort<ItsPort> and adds only
// its extras. The port is made on the interface thread; the procedure may run on a worker
// thread (service_job.h): then log lines and progress reach the window as queued calls,
// questions and messages as blocking queued calls, and refresh does nothing (the window's
// own event loop keeps it painted). Extras that touch the window go through
// callOnThreadOf(window()). Every text of the procedure is shown in the interface language
// (serviceText).
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <utility>

#include "lumirak_driver.h"
#include "service/service_text.h"
#include "shell/service_job.h"

namespace cloudwend {

// What a window lends to a procedure. An empty member does nothing (an unset question
// answers No).
struct WindowSide {
    QObject* window = nullptr;                    // the thread the calls below belong to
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
        auto log = side_.log;
        const QString shown = serviceText(line);
        postToThreadOf(side_.window, [log, shown] { log(shown); });
    }
    void refresh() override
    {
        if (side_.refresh && onWindowThread()) side_.refresh();
    }
    void progress(int value, int maximum) override
    {
        if (!side_.progress) return;
        auto show = side_.progress;
        postToThreadOf(side_.window, [show, value, maximum] { show(value, maximum); });
    }
    bool ask(const QString& text) override
    {
        if (!side_.ask) return false;
        const QString shown = serviceText(text);
        return callOnThreadOf(side_.window, [this, &shown] { return side_.ask(shown); });
    }
    void message(const QString& text) override
    {
        if (!side_.message) return;
        const QString shown = serviceText(text);
        callOnThreadOf(side_.window, [this, &shown] { side_.message(shown); });
    }

protected:
    QObject* window() const { return side_.window; }
    bool onWindowThread() const { return !side_.window || QThread::currentThread() == side_.window->thread(); }

    WindowSide side_;
};

}  // namespace cloudwend
