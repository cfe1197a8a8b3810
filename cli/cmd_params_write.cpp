// cloudwend-cli params set, backup and restore.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>

#include "cli_args.h"
#include "cli_params.h"
#include "lumirak_driver.h"

namespace cli {

namespace {

using cloudwend::params::Board;
using cloudwend::params::Param;

std::string s(const QString& q) { return q.toStdString(); }

// The value as the device shows it (combos as the index).
QString canonical(const Param& p, const QString& text)
{
    int64_t v = 0;
    QString error;
    if (p.kind == cloudwend::params::Kind::Serial) return text.trimmed();
    return cloudwend::params::parseValue(p, text, &v, &error) ? QString::number(v) : text;
}

QMap<QString, QString> toMap(const std::vector<std::pair<std::string, std::string>>& items)
{
    QMap<QString, QString> m;
    for (const auto& i : items) m[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    return m;
}

// A module dump value as the catalogue's number (a combo's note dropped).
QString moduleNumber(const QString& value)
{
    const int paren = value.indexOf(QLatin1Char('('));
    return (paren >= 0 ? value.left(paren) : value).trimmed();
}

// Writes the module switches and reads them back. With `print`, each value the device now
// reports, "ok" or "DIFFERS". False (the error printed) when the write or read-back failed;
// *differs is set when a value did not take.
bool writeSwitchesChecked(ParamSession& session, const QMap<QString, int>& switches, bool print, bool* differs)
{
    std::string error;
    if (!session.writeSwitches(switches, &error)) {
        printError("module: " + error);
        return false;
    }
    QMap<QString, QString> back;
    if (!session.readModuleValues(&back, &error)) {
        printError("module read-back: " + error);
        return false;
    }
    for (auto it = switches.cbegin(); it != switches.cend(); ++it) {
        const QString got = moduleNumber(back.value(it.key()));
        const bool same = got == QString::number(it.value());
        *differs |= !same;
        if (print) std::printf("%s=%s %s\n", s(it.key()).c_str(), s(got).c_str(), same ? "ok" : "DIFFERS");
    }
    return true;
}

// The same for values of the base page, written over `page` (the page as read).
bool writeBaseChecked(ParamSession& session, const std::vector<uint8_t>& page, const QMap<QString, QString>& values,
                      bool print, bool* differs)
{
    std::string error;
    if (!session.writeBase(page, values, &error)) {
        printError("base: " + error);
        return false;
    }
    std::vector<uint8_t> back;
    if (!session.readBasePage(&back, &error)) {
        printError("base read-back: " + error);
        return false;
    }
    const QMap<QString, QString> shown = cloudwend::params::decodeBasePage(back);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const bool same = shown.value(it.key()) == it.value();
        *differs |= !same;
        if (print)
            std::printf("%s=%s %s\n", s(it.key()).c_str(), s(shown.value(it.key())).c_str(), same ? "ok" : "DIFFERS");
    }
    return true;
}

}  // namespace

ParamSession::ParamSession(const DeviceTarget& target) : target_(target) {}

ParamSession::~ParamSession()
{
    close();
}

bool ParamSession::open()
{
    driver_ = std::make_unique<lumirak::LumirakDriver>();
    return connectDriver(*driver_, target_);
}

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

lumirak::LumirakDriver* ParamSession::reconnectBootloader(uint32_t baud)
{
    close();
    driver_ = std::make_unique<lumirak::LumirakDriver>();
    return driver_->connect(target_.port.c_str(), baud, true) == lumirak::ResultOk ? driver_.get() : nullptr;
}

void ParamSession::releaseDriver()
{
    close();
    driver_ = std::make_unique<lumirak::LumirakDriver>();
}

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
    return ensureNormal() && driver_->requestDeviceInfo(*info) == lumirak::ResultOk;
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
    for (const Param& p : cloudwend::params::baseCatalogue())
        items->emplace_back(p.key, s(values.value(QString::fromLatin1(p.key))));
    return true;
}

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
    if (!w.ok()) {
        *error = s(w.detail) + (w.stored ? "" : " (nothing stored)");
        return false;
    }
    return true;
}

bool ParamSession::writeBase(std::vector<uint8_t> page, const QMap<QString, QString>& values, std::string* error)
{
    QMap<QString, QString> all = cloudwend::params::decodeBasePage(page);
    for (auto it = values.cbegin(); it != values.cend(); ++it) all[it.key()] = it.value();
    QString why;
    if (!cloudwend::params::encodeBasePage(all, &page, &why)) {
        *error = "the base page cannot hold these values: " + s(why);
        return false;
    }
    if (!ensureNormal()) {
        *error = "cannot open " + target_.port;
        return false;
    }
    const cloudwend::BasePageResult r = cloudwend::writeBasePage(*this, page, QDir::tempPath());
    endProgress();
    if (!r.ok()) {
        *error = s(r.detail);
        return false;
    }
    return true;
}

// ---- set ---------------------------------------------------------------------------------

int runSet(const DeviceTarget& target, const std::vector<std::string>& assignments)
{
    if (assignments.empty()) {
        printError("set needs at least one KEY=VALUE");
        return kExitUsage;
    }
    QMap<QString, int> switches;
    QMap<QString, QString> base;
    for (const std::string& a : assignments) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) {
            printError("'" + a + "' is not KEY=VALUE");
            return kExitUsage;
        }
        const QString key = QString::fromStdString(a.substr(0, eq));
        const QString value = QString::fromStdString(a.substr(eq + 1));
        const Param* p = cloudwend::params::findParam(Board::Module, key);
        const bool onBase = !p;
        if (!p) p = cloudwend::params::findParam(Board::Base, key);
        if (!p) {
            printError("unknown key " + s(key) + "; nothing sent");
            return kExitUsage;
        }
        if (!p->writable) {
            printError(s(key) + " is read-only (only Flag_SN_Deal, Flag_GN_Deal and the base page values are written); nothing sent");
            return kExitUsage;
        }
        if (onBase && target.network) {
            printError(s(key) + " is a base value: the base's bootloader needs a serial line; nothing sent");
            return kExitUsage;
        }
        if (onBase && !cloudwend::params::hasBasePage(target.model)) {
            printError(s(key) + " is a base value, and model " + s(target.model) + " has no base board; nothing sent");
            return kExitUsage;
        }
        int64_t v = 0;
        QString why;
        if (!cloudwend::params::parseValue(*p, value, &v, &why)) {
            printError(s(why) + "; nothing sent");
            return kExitUsage;
        }
        if (onBase) base[QString::fromLatin1(p->key)] = canonical(*p, value);
        else switches[QString::fromLatin1(p->key)] = static_cast<int>(v);
    }

    ParamSession session(target);
    if (!session.open()) return kExitDevice;
    bool differs = false;
    if (!switches.isEmpty() && !writeSwitchesChecked(session, switches, true, &differs)) return kExitDevice;
    if (!base.isEmpty()) {
        std::vector<uint8_t> page;
        std::string error;
        if (!session.readBasePage(&page, &error)) {
            printError("base: " + error);
            return kExitDevice;
        }
        if (!writeBaseChecked(session, page, base, true, &differs)) return kExitDevice;
    }
    session.close();
    if (differs) printError("the read-back differs from what was written");
    return differs ? kExitDevice : kExitOk;
}

// ---- backup ------------------------------------------------------------------------------

int runBackup(const DeviceTarget& target, const std::string& outPath)
{
    ParamSession session(target);
    if (!session.open()) return kExitDevice;
    lumirak::DeviceInfo info;
    if (!session.identify(&info)) {
        printError("the device did not identify itself on " + target.port);
        return kExitDevice;
    }
    std::string error;
    std::vector<std::pair<std::string, std::string>> module, base;
    if (!session.readModule(&module, &error)) {
        printError("module: " + error);
        return kExitDevice;
    }
    if (session.hasBase() && !session.readBase(&base, &error)) {
        printError("base: " + error);
        return kExitDevice;
    }
    session.close();
    QJsonObject root;
    root[QStringLiteral("format")] = QStringLiteral("cloudwend-params/1");
    root[QStringLiteral("model")] = target.model;
    root[QStringLiteral("serial")] = QString::fromStdString(info.serialText());
    root[QStringLiteral("firmware")] = QStringLiteral("%1.%2").arg(info.firmwareMajor()).arg(info.firmwareMinor());
    root[QStringLiteral("hardware")] = info.hardware_version;
    QJsonObject m, b;
    for (const auto& i : module) m[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    for (const auto& i : base) b[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    root[QStringLiteral("module")] = m;
    if (session.hasBase()) root[QStringLiteral("base")] = b;
    QSaveFile f(QString::fromStdString(outPath));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(root).toJson()) < 0 || !f.commit()) {
        printError("cannot write " + outPath + ": " + s(f.errorString()));
        return kExitDevice;
    }
    std::printf("backup of %s %s written to %s (%zu module, %zu base values)\n", s(target.model).c_str(),
                info.serialText().c_str(), outPath.c_str(), module.size(), base.size());
    return kExitOk;
}

// ---- restore -----------------------------------------------------------------------------

int runRestore(const DeviceTarget& target, const std::string& path, bool dryRun, bool force)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        printError("cannot read " + path + ": " + s(f.errorString()));
        return kExitUsage;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    const QJsonObject root = doc.object();
    if (doc.isNull() || root.value(QStringLiteral("format")).toString() != QLatin1String("cloudwend-params/1") ||
        !root.value(QStringLiteral("module")).isObject()) {
        printError(path + " is not a parameter backup" +
                   (doc.isNull() ? " (" + s(parseError.errorString()) + ")" : std::string()));
        return kExitUsage;
    }
    const QString model = root.value(QStringLiteral("model")).toString();
    if (model != target.model && !force) {
        printError("the backup is of model " + s(model) + ", not " + s(target.model) + " (--force restores it anyway)");
        return kExitUsage;
    }
    const QJsonObject savedModule = root.value(QStringLiteral("module")).toObject();
    const QJsonObject savedBase = root.value(QStringLiteral("base")).toObject();

    ParamSession session(target);
    if (!session.open()) return kExitDevice;
    std::string error;
    QMap<QString, QString> module;
    if (!session.readModuleValues(&module, &error)) {
        printError("module: " + error);
        return kExitDevice;
    }
    std::vector<uint8_t> page;
    QMap<QString, QString> base;
    const bool withBase = session.hasBase() && !savedBase.isEmpty();
    if (withBase) {
        if (!session.readBasePage(&page, &error)) {
            printError("base: " + error);
            return kExitDevice;
        }
        base = cloudwend::params::decodeBasePage(page);
    }

    QMap<QString, int> switches;
    QMap<QString, QString> baseWrites;
    QStringList notWritable;
    int differences = 0;
    for (auto it = savedModule.constBegin(); it != savedModule.constEnd(); ++it) {
        const QString want = it.value().toString();
        const QString have = module.value(it.key());
        if (moduleNumber(want) == moduleNumber(have)) continue;
        ++differences;
        const Param* p = cloudwend::params::findParam(Board::Module, it.key());
        std::printf("module %s: %s -> %s\n", s(it.key()).c_str(), s(have).c_str(), s(want).c_str());
        int64_t v = 0;
        QString why;
        if (p && p->writable && cloudwend::params::parseValue(*p, moduleNumber(want), &v, &why))
            switches[QString::fromLatin1(p->key)] = static_cast<int>(v);
        else
            notWritable << QStringLiteral("module ") + it.key();
    }
    if (withBase) {
        for (auto it = savedBase.constBegin(); it != savedBase.constEnd(); ++it) {
            const QString want = it.value().toString();
            const QString have = base.value(it.key());
            if (want == have) continue;
            ++differences;
            std::printf("base %s: %s -> %s\n", s(it.key()).c_str(), s(have).c_str(), s(want).c_str());
            const Param* p = cloudwend::params::findParam(Board::Base, it.key());
            int64_t v = 0;
            QString why;
            // The serial number belongs to the unit: never copied from a backup.
            if (p && p->kind != cloudwend::params::Kind::Serial && cloudwend::params::parseValue(*p, want, &v, &why))
                baseWrites[it.key()] = QString::number(v);
            else
                notWritable << QStringLiteral("base ") + it.key();
        }
    } else if (!savedBase.isEmpty()) {
        notWritable << QStringLiteral("base (this model has no base board)");
    }
    if (!notWritable.isEmpty())
        std::printf("differs but cannot be written: %s\n", s(notWritable.join(QStringLiteral(", "))).c_str());
    if (differences == 0) std::printf("no differences\n");
    if (dryRun || (switches.isEmpty() && baseWrites.isEmpty())) return kExitOk;

    bool differs = false;
    if (!switches.isEmpty() && !writeSwitchesChecked(session, switches, false, &differs)) return kExitDevice;
    if (!baseWrites.isEmpty() && !writeBaseChecked(session, page, baseWrites, false, &differs)) return kExitDevice;
    session.close();
    if (differs) {
        printError("the read-back differs from the backup");
        return kExitDevice;
    }
    std::printf("restored %d value(s)\n", static_cast<int>(switches.size() + baseWrites.size()));
    return kExitOk;
}

}  // namespace cli
