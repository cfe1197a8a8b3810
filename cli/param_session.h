#pragma once
// One device session of cloudwend-cli params: the parameter procedures' port on the terminal.
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli_device.h"
#include "service/params/param_base_page.h"
#include "service/params/param_catalogue.h"
#include "service/params/param_procedures.h"
#include "terminal_port.h"

namespace cli {

// One device: the driver (replaced when the line settings change), the console path of the
// model, and the procedures' front end on the terminal.
class ParamSession : public TerminalPort<cloudwend::ParamPort> {
public:
    explicit ParamSession(const DeviceTarget& target);
    ~ParamSession() override;
    bool open();   // connects in normal mode; prints the reason on failure
    // open(), and on a two-board model a base left in its bootloader by an unfinished base
    // page job is started again first (said on stderr).
    bool start();
    void close();

    lumirak::LumirakDriver* driver() override { return driver_.get(); }
    void logLine(const QString& line) override;
    void status(const QString& text) override;
    lumirak::LumirakDriver* reconnect() override;
    lumirak::LumirakDriver* reconnectBootloader(uint32_t baud) override;
    void releaseDriver() override;

    bool throughBase() const;
    bool hasBase() const;
    // Identification (read in normal mode before any console work).
    bool identify(lumirak::DeviceInfo* info);
    // The module's dump items, and the base page's values in catalogue order.
    bool readModule(std::vector<std::pair<std::string, std::string>>* items, std::string* error);
    bool readModuleValues(QMap<QString, QString>* values, std::string* error);
    bool readBase(std::vector<std::pair<std::string, std::string>>* items, std::string* error);
    bool readBasePage(std::vector<uint8_t>* page, std::string* error);
    // Writes the switches (current values for the ones not given).
    bool writeSwitches(const QMap<QString, int>& wanted, std::string* error);
    // Writes the base page: `values` over the page found on the device (or over the page an
    // unfinished job of the unit started from), or, with fromBackup, the page that job was
    // writing. The backup is kept for `serial`. *result holds the page read back.
    bool writeBase(const QMap<QString, QString>& values, const QString& serial, const firmware::PackageKey& key,
                   bool fromBackup, cloudwend::BasePageResult* result, std::string* error);

private:
    bool ensureNormal();
    DeviceTarget target_;
    std::unique_ptr<lumirak::LumirakDriver> driver_;
};

}  // namespace cli
