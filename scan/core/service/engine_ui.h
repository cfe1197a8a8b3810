#pragma once
// The flash engine's reports passed on to a service port: the one adapter of the jobs that
// run the engine (the base page, the upgrade).
#include <QString>
#include <string>

#include "firmware/flash_engine.h"
#include "service/service_port.h"

namespace cloudwend {

class EngineUi : public firmware::FlashUi {
public:
    // What the engine would show in a box: a log line with LogMessages, nothing with
    // DropMessages (the caller reports the job's error itself).
    enum class Messages { LogMessages, DropMessages };

    EngineUi(ServicePort& port, Messages messages) : port_(port), messages_(messages) {}
    void logLine(const std::string& line) override { port_.logLine(QString::fromStdString(line)); }
    void progress(int value, int maximum) override { port_.progress(value, maximum); }
    void message(const std::string& text) override
    {
        if (messages_ == Messages::LogMessages) port_.logLine(QString::fromStdString(text));
    }
    void refresh() override { port_.refresh(); }

private:
    ServicePort& port_;
    Messages messages_;
};

}  // namespace cloudwend
