/*
 * Carries out the parameter work of one device by lending itself, as the port, to the shared
 * procedures, which call back to report progress or to reconnect the driver. The session owns the
 * driver and replaces the object on each reconnect, so a pointer from driver() must not be kept
 * across a procedure. Reads and writes first make sure of a connection, run the procedure, end the
 * progress line, and only then turn the result into values or an error text. The error pointers
 * must not be null.
 */
#include "param_session.h"

#include <QDir>
#include <cstdio>

#include "cli_args.h"
#include "lumirak_driver.h"
#include "service/params/param_backup.h"
#include "shell/firmware_settings.h"

namespace cli {

namespace {

using cloudwend::params::Param;
using cloudwend::params::moduleNumber;

std::string s(const QString& q) { return q.toStdString(); }

// A key that occurs twice keeps its last value, and the map sorts by key, so the order of the dump
// is lost.
QMap<QString, QString> toMap(const std::vector<std::pair<std::string, std::string>>& items)
{
    QMap<QString, QString> m;
    for (const auto& i : items) m[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    return m;
}

}  // namespace

ParamSession::ParamSession(const DeviceTarget& target) : TerminalPort(false), target_(target) {}

ParamSession::~ParamSession()
{
    close();
}

// Starts from a new driver object each time; the previous one is destroyed by the assignment.
bool ParamSession::open()
{
    driver_ = std::make_unique<lumirak::LumirakDriver>();
    return connectDriver(*driver_, target_);
}

bool ParamSession::start()
{
    if (!open()) return false;
    // The check for a base left in its bootloader is skipped for models without a base and for
    // network targets.
    if (!hasBase() || target_.network) return true;
    QString note;
    cloudwend::startBaseLeftInBootloader(*this, QString(), &note);
    if (!note.isEmpty()) std::fprintf(stderr, "%s\n", note.toUtf8().constData());
    // The procedure works through this port and may have replaced or released the driver, so the
    // connection is checked afresh and not assumed from open().
    return driver_ && driver_->isConnected();
}

// Leaves the driver object in place, merely disconnected, so it may be called repeatedly and
// before any open().
void ParamSession::close()
{
    if (driver_ && driver_->isConnected()) driver_->disconnect();
    endProgress();
}

void ParamSession::logLine(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.isEmpty()) std::fprintf(stderr, "console: %s\n", t.toUtf8().constData());
}

void ParamSession::status(const QString& text)
{
    printProgress(s(text) + " ...");
}

lumirak::LumirakDriver* ParamSession::reconnect()
{
    close();
    return open() ? driver_.get() : nullptr;
}

// Goes to the port directly with the given baud rate, without connectDriver(). After a failure
// driver_ holds an unconnected object, which ensureNormal() replaces at the next request.
lumirak::LumirakDriver* ParamSession::reconnectBootloader(uint32_t baud)
{
    close();
    driver_ = std::make_unique<lumirak::LumirakDriver>();
    return driver_->connect(target_.port.c_str(), baud, true) == lumirak::ResultOk ? driver_.get() : nullptr;
}

void ParamSession::releaseDriver()
{
    close();
    // A fresh, unconnected driver keeps driver() from returning null while the port is free for
    // others; ensureNormal() opens it again when needed.
    driver_ = std::make_unique<lumirak::LumirakDriver>();
}

// Keeps a connection that is already open; otherwise it reconnects with the target's own settings.
bool ParamSession::ensureNormal()
{
    if (driver_ && driver_->isConnected()) return true;
    return reconnect() != nullptr;
}

bool ParamSession::throughBase() const
{
    return cloudwend::params::moduleBehindBase(target_.model);
}

bool ParamSession::hasBase() const
{
    return cloudwend::params::hasBasePage(target_.model);
}

bool ParamSession::identify(lumirak::DeviceInfo* info)
{
    // A unit that has just started its program, or a busy line, can miss one request.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (ensureNormal() && driver_->requestDeviceInfo(*info) == lumirak::ResultOk) return true;
    return false;
}

bool ParamSession::readModule(std::vector<std::pair<std::string, std::string>>* items, std::string* error)
{
    if (!ensureNormal()) {
        *error = "cannot open " + target_.port;
        return false;
    }
    const cloudwend::ModuleRead r = cloudwend::readModuleParameters(*this, throughBase());
    endProgress();
    if (!r.ok()) {
        *error = s(r.detail) + " (" + (throughBase() ? "pass-through" : "direct") + " path, " + target_.port + ")";
        return false;
    }
    // Cleared only after a successful read, so a failure leaves the caller's list as it was.
    items->clear();
    for (const auto& i : r.items) items->emplace_back(i.key, i.value);
    return true;
}

bool ParamSession::readModuleValues(QMap<QString, QString>* values, std::string* error)
{
    std::vector<std::pair<std::string, std::string>> items;
    if (!readModule(&items, error)) return false;
    *values = toMap(items);
    return true;
}

bool ParamSession::readBasePage(std::vector<uint8_t>* page, std::string* error)
{
    if (!ensureNormal()) {
        *error = "cannot open " + target_.port;
        return false;
    }
    const cloudwend::BasePageResult r = cloudwend::readBasePage(*this);
    endProgress();
    if (!r.ok()) {
        *error = s(r.detail);
        return false;
    }
    *page = r.page;
    return true;
}

bool ParamSession::readBase(std::vector<std::pair<std::string, std::string>>* items, std::string* error)
{
    std::vector<uint8_t> page;
    if (!readBasePage(&page, error)) return false;
    const QMap<QString, QString> values = cloudwend::params::decodeBasePage(page);
    items->clear();
    // The decoded map is sorted by key; walking the catalogue restores its order, and a key the
    // page did not yield appears with an empty value.
    for (const Param& p : cloudwend::params::baseCatalogue())
        items->emplace_back(p.key, s(values.value(QString::fromLatin1(p.key))));
    return true;
}

// Both switches are written together, so the current values are read first to fill in the one not
// given: with only Flag_SN_Deal = 1 wanted and Flag_GN_Deal at 0 on the device, the pair written
// is 1 and 0. Other keys in `wanted` are ignored.
bool ParamSession::writeSwitches(const QMap<QString, int>& wanted, std::string* error)
{
    QMap<QString, QString> current;
    if (!readModuleValues(&current, error)) return false;
    const int sn = wanted.value(QStringLiteral("Flag_SN_Deal"), moduleNumber(current.value(QStringLiteral("Flag_SN_Deal"))).toInt());
    const int gn = wanted.value(QStringLiteral("Flag_GN_Deal"), moduleNumber(current.value(QStringLiteral("Flag_GN_Deal"))).toInt());
    if (!ensureNormal()) {
        *error = "cannot open " + target_.port;
        return false;
    }
    const cloudwend::ModuleWrite w = cloudwend::writeModuleSwitches(*this, throughBase(), sn, gn);
    endProgress();
    // The suffix is added only when the procedure reports that nothing was stored, so its absence
    // tells the user that the device may have changed.
    if (!w.ok()) {
        *error = s(w.detail) + (w.stored ? "" : " (nothing stored)");
        return false;
    }
    return true;
}

bool ParamSession::writeBase(const QMap<QString, QString>& values, const QString& serial, const firmware::PackageKey& key,
                             bool fromBackup, cloudwend::BasePageResult* result, std::string* error)
{
    if (!ensureNormal()) {
        *error = "cannot open " + target_.port;
        return false;
    }
    cloudwend::BasePageJob job;
    job.scratchParent = cloudwend::privateScratchFolder();
    job.unitSerial = serial;
    job.key = key;
    job.completeFromBackup = fromBackup;
    // Handed to the procedure, which supplies the starting page. `values` is captured by copy, so
    // the job does not depend on the caller's map.
    job.compose = [values](const std::vector<uint8_t>& start, std::vector<uint8_t>* page, QString* why) {
        QMap<QString, QString> all = cloudwend::params::decodeBasePage(start);
        // Given values replace the decoded ones and the others stay: a start of A=1, B=2 with B=5
        // given is encoded as A=1, B=5. The encoder works on a copy of the starting page, not on
        // an empty one.
        for (auto it = values.cbegin(); it != values.cend(); ++it) all[it.key()] = it.value();
        *page = start;
        if (cloudwend::params::encodeBasePage(all, page, why)) return true;
        *why = QStringLiteral("the base page cannot hold these values: ") + *why;
        return false;
    };
    *result = cloudwend::writeBasePage(*this, job);
    endProgress();
    // *result is already filled in here, so after a failed write the caller can still look at it.
    if (!result->ok()) {
        *error = s(result->detail);
        return false;
    }
    return true;
}

}  // namespace cli
