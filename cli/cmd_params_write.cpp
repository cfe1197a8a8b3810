// cloudwend-cli params set, backup and restore.
#include <QFile>
#include <QSaveFile>
#include <cstdio>

#include "cli_args.h"
#include "cli_params.h"
#include "firmware/input_file.h"
#include "lumirak_driver.h"
#include "service/params/param_backup.h"

namespace cli {

namespace {

using cloudwend::params::Board;
using cloudwend::params::Param;
using cloudwend::params::moduleNumber;

std::string s(const QString& q) { return q.toStdString(); }

// The value as the device shows it (combos as the index).
QString canonical(const Param& p, const QString& text)
{
    int64_t v = 0;
    QString error;
    if (p.kind == cloudwend::params::Kind::Serial) return text.trimmed();
    return cloudwend::params::parseValue(p, text, &v, &error) ? QString::number(v) : text;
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
    cloudwend::params::ParamBackup backup;
    backup.model = target.model;
    backup.serial = QString::fromStdString(info.serialText());
    backup.firmware = QStringLiteral("%1.%2").arg(info.firmwareMajor()).arg(info.firmwareMinor());
    backup.hardware = info.hardware_version;
    for (const auto& i : module) backup.module[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    for (const auto& i : base) backup.base[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    backup.hasBase = session.hasBase();
    QSaveFile f(QString::fromStdString(outPath));
    if (!f.open(QIODevice::WriteOnly) || f.write(cloudwend::params::formatBackup(backup)) < 0 || !f.commit()) {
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
    std::string text, readError;
    if (!firmware::readInputFile(path, firmware::kMaxRestoreFileBytes, &text, &readError)) {
        printError("cannot read " + readError);
        return kExitUsage;
    }
    cloudwend::params::ParamBackup saved;
    QString why;
    if (!cloudwend::params::parseBackup(QByteArray::fromStdString(text), &saved, &why)) {
        printError(path + " is " + s(why));
        return kExitUsage;
    }
    if (saved.model != target.model && !force) {
        printError("the backup is of model " + s(saved.model) + ", not " + s(target.model) + " (--force restores it anyway)");
        return kExitUsage;
    }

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
    const bool withBase = session.hasBase() && !saved.base.isEmpty();
    if (withBase) {
        if (!session.readBasePage(&page, &error)) {
            printError("base: " + error);
            return kExitDevice;
        }
        base = cloudwend::params::decodeBasePage(page);
    }

    const cloudwend::params::RestorePlan plan = cloudwend::params::planRestore(saved, module, session.hasBase(), base);
    for (const cloudwend::params::RestoreChange& c : plan.differences)
        std::printf("%s %s: %s -> %s\n", s(c.board).c_str(), s(c.key).c_str(), s(c.have).c_str(), s(c.want).c_str());
    const QMap<QString, int>& switches = plan.switches;
    const QMap<QString, QString>& baseWrites = plan.baseWrites;
    const QStringList& notWritable = plan.notWritable;
    const size_t differences = plan.differences.size();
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
