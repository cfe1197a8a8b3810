// cloudwend-cli params set, backup and restore.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <unistd.h>

#include "cli_args.h"
#include "cli_params.h"
#include "firmware/input_file.h"
#include "lumirak_driver.h"
#include "service/params/param_backup.h"
#include "service/params/param_page_backup.h"
#include "shell/firmware_settings.h"

namespace cli {

namespace {

using cloudwend::params::Board;
using cloudwend::params::Param;
using cloudwend::params::moduleNumber;

std::string s(const QString& q) { return q.toStdString(); }

// The value as the device shows it (combos as the index).
QString canonical(const Param& p, const QString& text)
{
    // writeBaseChecked compares as text with the decoded page, so the value has to be in the
    // page's own form: a combo item given by name becomes its index. Serial numbers are just
    // trimmed, because turning them into a number could change them. Text that does not parse is
    // returned as it came.
    int64_t v = 0;
    QString error;
    if (p.kind == cloudwend::params::Kind::Serial) return text.trimmed();
    return cloudwend::params::parseValue(p, text, &v, &error) ? QString::number(v) : text;
}

// What a base page write needs before the device is touched: the key and the work folder
// for the page's backup. False with the reason printed.
bool baseWriteReady(const firmware::PackageKey& given, firmware::PackageKey* key)
{
    // A key given on the command line wins, and the settings are then not consulted.
    if (given.set) {
        *key = given;
    } else if (!cloudwend::loadPackageKeyFromSettings(key)) {
        printError(firmware::missingKeyMessage() + "; nothing sent");
        return false;
    }
    // An empty path means the folder could not be provided. Without it there would be no place for
    // the page backup that lets a cut write be completed, so the write is refused before it
    // starts.
    if (cloudwend::upgradeWorkFolder().isEmpty()) {
        printError("cannot create the work folder for the base page's backup in the user's data directory; nothing sent");
        return false;
    }
    return true;
}

// The unit's serial number (the backup of its page is kept under it).
bool unitSerial(ParamSession& session, const DeviceTarget& target, QString* serial)
{
    // Needs a started session. The caller gets the serial number before the first write, since the
    // base job files its backup under it.
    lumirak::DeviceInfo info;
    if (!session.identify(&info)) {
        printError("the device did not identify itself on " + target.port);
        return false;
    }
    *serial = QString::fromStdString(info.serialText());
    return true;
}

// Writes the module switches and reads them back. With `print`, each value the device now
// reports, "ok" or "DIFFERS". False (the error printed) when the write or read-back failed;
// *differs is set when a value did not take.
bool writeSwitchesChecked(ParamSession& session, const QMap<QString, int>& switches, bool print, bool* differs)
{
    // Success of the write call is not taken as proof: the values are read again and compared. A
    // write or read failure returns false, while a value that did not take returns true with
    // *differs set, so the remaining values are still shown.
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
        // Both sides are brought to a plain number in text form before they are compared.
        const QString got = moduleNumber(back.value(it.key()));
        // The flag is OR-ed in below, so a difference found earlier, or by another call sharing
        // the flag, is not cleared by a later match.
        const bool same = got == QString::number(it.value());
        *differs |= !same;
        if (print) std::printf("%s=%s %s\n", s(it.key()).c_str(), printable(got).c_str(), same ? "ok" : "DIFFERS");
    }
    return true;
}

// Writes values of the base page (the job reads the page back in the same bootloader
// session and compares it byte for byte). With `print`, each value as read back.
bool writeBaseChecked(ParamSession& session, const QMap<QString, QString>& values, const QString& serial,
                      const firmware::PackageKey& key, bool fromBackup, bool print, bool* differs)
{
    // Hands the values to the base job and judges the page it returns. An empty map is allowed:
    // the comparison loop then has nothing to do and *differs stays as it was, which is how
    // completeFromBackup uses it.
    std::string error;
    cloudwend::BasePageResult r;
    const bool ok = session.writeBase(values, serial, key, fromBackup, &r, &error);
    // Told before the result is tested, because the old job may have been completed even when the
    // new write then fails.
    if (r.resumed)
        std::fprintf(stderr, "an unfinished base page job of %s was completed from its backup\n", s(r.serial).c_str());
    if (!ok) {
        printError("base: " + error);
        return false;
    }
    // Compared by key as text, so values must already be in the form decodeBasePage produces. A
    // key missing from the page yields an empty string, which differs from a non-empty value.
    const QMap<QString, QString> shown = cloudwend::params::decodeBasePage(r.page);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const bool same = shown.value(it.key()) == it.value();
        *differs |= !same;
        if (print)
            std::printf("%s=%s %s\n", s(it.key()).c_str(), s(shown.value(it.key())).c_str(), same ? "ok" : "DIFFERS");
    }
    return true;
}

}  // namespace

std::string printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
            (u >= 0x2066 && u <= 0x2069))
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toStdString();
}

// Decoded as UTF-8 first, so that the tests above see whole characters and not the single bytes of
// one.
std::string printable(const std::string& text)
{
    return printable(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

// Finds the common reasons for a failed save before the device is read, as reading it means
// entering the console or bootloader. The file itself need not exist. runBackup still has to
// handle a failing write, since the folder can change in between.
bool backupPathUsable(const std::string& path, std::string* why)
{
    const QFileInfo f(QString::fromStdString(path));
    if (path.empty()) {
        *why = "--out needs a file name";
        return false;
    }
    if (f.isDir()) {
        *why = path + " is a folder; name the file to write";
        return false;
    }
    // An existing path must be a regular file because saving replaces it; a device node or a pipe
    // is refused.
    if (f.exists() && !f.isFile()) {
        *why = path + " is not a regular file";
        return false;
    }
    const QFileInfo parent(f.absolutePath());
    if (!parent.isDir()) {
        *why = "the folder " + s(f.absolutePath()) + " does not exist";
        return false;
    }
    // The folder's permissions are tested and not the file's: QSaveFile creates a temporary file
    // beside the target and renames it, which takes write and search permission on the folder.
    if (::access(parent.absoluteFilePath().toLocal8Bit().constData(), W_OK | X_OK) != 0) {
        *why = "the folder " + s(f.absolutePath()) + " cannot be written";
        return false;
    }
    return true;
}

// ---- set ---------------------------------------------------------------------------------

int runSet(const DeviceTarget& target, const std::vector<std::string>& assignments, const firmware::PackageKey& givenKey)
{
    // Goes through all assignments before a session is opened, so one bad key or value among
    // several means that none is written.
    if (assignments.empty()) {
        printError("set needs at least one KEY=VALUE");
        return kExitUsage;
    }
    QMap<QString, int> switches;
    QMap<QString, QString> base;
    for (const std::string& a : assignments) {
        // Splits at the first equals sign, so a value may contain more of them. "=5" has no key
        // and is refused; "K=" goes on with an empty value for parseValue to judge.
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) {
            printError("'" + printable(a) + "' is not KEY=VALUE");
            return kExitUsage;
        }
        const QString key = QString::fromStdString(a.substr(0, eq));
        const QString value = QString::fromStdString(a.substr(eq + 1));
        // The module's catalogue is asked first, so a key known to both boards would be written to
        // the module.
        const Param* p = cloudwend::params::findParam(Board::Module, key);
        const bool onBase = !p;
        if (!p) p = cloudwend::params::findParam(Board::Base, key);
        if (!p) {
            printError("unknown key " + printable(key) + "; nothing sent");
            return kExitUsage;
        }
        if (!p->writable) {
            printError(s(key) + " is read-only (only Flag_SN_Deal, Flag_GN_Deal and the base page values are written); nothing sent");
            return kExitUsage;
        }
        // cmdParams cannot refuse this, because it does not know which board a key belongs to.
        if (onBase && target.network) {
            printError(s(key) + " is a base value: the base's bootloader needs a serial line; nothing sent");
            return kExitUsage;
        }
        if (onBase && !cloudwend::params::hasBasePage(target.model)) {
            printError(s(key) + " is a base value, and model " + s(target.model) + " has no base board; nothing sent");
            return kExitUsage;
        }
        // The parsed number is used for module switches; base values keep a text form, made by
        // canonical.
        int64_t v = 0;
        QString why;
        if (!cloudwend::params::parseValue(*p, value, &v, &why)) {
            printError(printable(why) + "; nothing sent");
            return kExitUsage;
        }
        // Stored under the catalogue's own key text. If a key is given twice, the later value
        // replaces the earlier one.
        if (onBase) base[QString::fromLatin1(p->key)] = canonical(*p, value);
        else switches[QString::fromLatin1(p->key)] = static_cast<int>(v);
    }
    firmware::PackageKey key;
    // Module switches need neither the package key nor the work folder, so a set without base
    // values works where both are missing.
    if (!base.isEmpty() && !baseWriteReady(givenKey, &key)) return kExitDevice;

    ParamSession session(target);
    if (!session.start()) return kExitDevice;
    QString serial;
    // Identified before the first write of either board, so a unit that does not answer is left
    // unchanged.
    if (!base.isEmpty() && !unitSerial(session, target, &serial)) return kExitDevice;
    bool differs = false;
    // Switches go first and base values second. A failure here leaves the base untouched, while a
    // failure in the base write comes after the switches are already stored.
    if (!switches.isEmpty() && !writeSwitchesChecked(session, switches, true, &differs)) return kExitDevice;
    if (!base.isEmpty() && !writeBaseChecked(session, base, serial, key, false, true, &differs)) return kExitDevice;
    session.close();
    // The values were already listed as ok or DIFFERS, so one line is enough; the exit code tells
    // a script.
    if (differs) printError("the read-back differs from what was written");
    return differs ? kExitDevice : kExitOk;
}

// ---- backup ------------------------------------------------------------------------------

int runBackup(const DeviceTarget& target, const std::string& outPath)
{
    std::string why;
    // Comes before the session so that a bad path costs no device restart.
    if (!backupPathUsable(outPath, &why)) {
        printError(why + "; nothing sent");
        return kExitUsage;
    }
    ParamSession session(target);
    if (!session.start()) return kExitDevice;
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
    // A single-board model skips the read and leaves the list empty; hasBase in the backup records
    // which case it was.
    if (session.hasBase() && !session.readBase(&base, &error)) {
        printError("base: " + error);
        return kExitDevice;
    }
    // All values are in memory by now, so the device is released before the file is written.
    session.close();
    cloudwend::params::ParamBackup backup;
    backup.model = target.model;
    backup.serial = QString::fromStdString(info.serialText());
    // The version is kept as text, major and minor joined by a dot: 1 and 29 give 1.29.
    backup.firmware = QStringLiteral("%1.%2").arg(info.firmwareMajor()).arg(info.firmwareMinor());
    backup.hardware = info.hardware_version;
    for (const auto& i : module) backup.module[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    for (const auto& i : base) backup.base[QString::fromStdString(i.first)] = QString::fromStdString(i.second);
    backup.hasBase = session.hasBase();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier backup of the same name as it was.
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

namespace {

// Completes the unit's unfinished base page job from its backup, nothing else.
int completeFromBackup(const DeviceTarget& target, const firmware::PackageKey& givenKey)
{
    if (!cloudwend::params::hasBasePage(target.model)) {
        printError("model " + s(target.model) + " has no base configuration page (single board)");
        return kExitUsage;
    }
    firmware::PackageKey key;
    // Must come before the next test, which looks into the work folder this call has shown to
    // exist.
    if (!baseWriteReady(givenKey, &key)) return kExitDevice;
    // A quick test that some unit has a pending job, made without the device. Whether it belongs
    // to the connected unit is settled later, when the job gets the serial number.
    if (cloudwend::params::pendingPageBackups(cloudwend::upgradeWorkFolder()).isEmpty()) {
        printError("no unfinished base page job is recorded in " + s(cloudwend::upgradeWorkFolder()) + "; nothing sent");
        return kExitDevice;
    }
    ParamSession session(target);
    if (!session.start()) return kExitDevice;
    QString serial;
    if (!unitSerial(session, target, &serial)) return kExitDevice;
    bool differs = false;
    // No new values and fromBackup set: the job finishes the recorded write and changes nothing
    // else.
    if (!writeBaseChecked(session, {}, serial, key, true, false, &differs)) return kExitDevice;
    session.close();
    std::printf("the base page of %s was written from its backup and read back equal\n", s(serial).c_str());
    return kExitOk;
}

}  // namespace

int runRestore(const DeviceTarget& target, const std::string& path, bool dryRun, bool force, bool fromBackup,
               const firmware::PackageKey& givenKey)
{
    // Completing a cut write needs no backup file, so it leaves before the file is read.
    if (fromBackup) return completeFromBackup(target, givenKey);
    std::string text, readError;
    // The limit keeps a wrong, very large file from being loaded whole. Unreadable and malformed
    // files both count as usage errors, found before the device is opened.
    if (!firmware::readInputFile(path, firmware::kMaxRestoreFileBytes, &text, &readError)) {
        printError("cannot read " + printable(readError));
        return kExitUsage;
    }
    cloudwend::params::ParamBackup saved;
    QString why;
    if (!cloudwend::params::parseBackup(QByteArray::fromStdString(text), &saved, &why)) {
        printError(path + " is " + printable(why));
        return kExitUsage;
    }
    if (saved.model != target.model && !force) {
        printError("the backup is of model " + printable(saved.model) + ", not " + s(target.model) +
                   " (--force restores it anyway)");
        return kExitUsage;
    }
    // The whole backup is checked at once and the refused values are listed together. One bad
    // value stops the restore, which avoids leaving the device with half of a backup.
    const QStringList invalid = cloudwend::params::invalidValues(saved);
    if (!invalid.isEmpty()) {
        printError(path + " holds values the catalogue refuses; nothing sent:");
        for (const QString& i : invalid) std::fprintf(stderr, "  %s\n", printable(i).c_str());
        return kExitUsage;
    }
    // Needs both a model with a base page and base values in the file. Otherwise the restore
    // covers the module alone and asks for no key, serial number or page.
    const bool withBase = cloudwend::params::hasBasePage(target.model) && !saved.base.isEmpty();
    firmware::PackageKey key;
    // A dry run writes nothing, so it works without a key or a work folder.
    if (withBase && !dryRun && !baseWriteReady(givenKey, &key)) return kExitDevice;

    ParamSession session(target);
    if (!session.start()) return kExitDevice;
    QString serial;
    if (withBase && !unitSerial(session, target, &serial)) return kExitDevice;
    std::string error;
    QMap<QString, QString> module;
    if (!session.readModuleValues(&module, &error)) {
        printError("module: " + error);
        return kExitDevice;
    }
    std::vector<uint8_t> page;
    QMap<QString, QString> base;
    // An unfinished base page job of this unit: its backup is the page the restore starts from.
    cloudwend::params::PageBackup pending;
    // The order of the operands matters: serial is filled just when withBase holds, and the lookup
    // depends on it.
    const bool resuming = withBase && cloudwend::params::readPageBackup(cloudwend::upgradeWorkFolder(), serial, &pending, &why);
    if (withBase) {
        // Read even when resuming, although the comparison then uses the pending backup: a base
        // that cannot be read stops the restore before any write.
        if (!session.readBasePage(&page, &error)) {
            printError("base: " + error);
            return kExitDevice;
        }
        // After a cut write the page on the device may be incomplete, so differences are taken
        // against the page as it was before that job.
        base = cloudwend::params::decodeBasePage(resuming ? pending.before : page);
        if (resuming)
            std::fprintf(stderr, "an unfinished base page job of %s: its backup is the page restored over\n",
                         s(serial).c_str());
    }

    // The plan sorts the differences into switches to write, base values to write and keys that
    // cannot be written. The code below shows and carries out the plan without deciding anew.
    const cloudwend::params::RestorePlan plan =
        cloudwend::params::planRestore(saved, module, session.hasBase(), base, serial);
    for (const cloudwend::params::RestoreChange& c : plan.differences)
        std::printf("%s %s: %s -> %s\n", s(c.board).c_str(), printable(c.key).c_str(), printable(c.have).c_str(),
                    printable(c.want).c_str());
    const QMap<QString, int>& switches = plan.switches;
    const QMap<QString, QString>& baseWrites = plan.baseWrites;
    const QStringList& notWritable = plan.notWritable;
    const size_t differences = plan.differences.size();
    const std::string unwritten = printable(notWritable.join(QStringLiteral(", ")));
    if (!notWritable.isEmpty()) std::printf("differs but cannot be written: %s\n", unwritten.c_str());
    // Held back when resuming, because there is still a page to write even if no value differs.
    if (differences == 0 && !resuming) std::printf("no differences\n");
    // Ends here with success, also when differences were listed; nothing has been written up to
    // this point.
    if (dryRun) return kExitOk;
    // With nothing to write there are two outcomes: no differences is a success, and differences
    // that are all unwritable are a failure, so a script does not take the unit for restored.
    if (switches.isEmpty() && baseWrites.isEmpty() && !resuming) {
        if (differences == 0) return kExitOk;
        printError("nothing written: none of the differences can be written");
        return kExitDevice;
    }

    bool differs = false;
    if (!switches.isEmpty() && !writeSwitchesChecked(session, switches, false, &differs)) return kExitDevice;
    // When resuming, the base job runs even with no base values to change, since the unfinished
    // page write still has to be completed.
    if ((!baseWrites.isEmpty() || resuming) && !writeBaseChecked(session, baseWrites, serial, key, false, false, &differs))
        return kExitDevice;
    session.close();
    if (differs) {
        printError("the read-back differs from the backup");
        return kExitDevice;
    }
    // Counts the values written, not the differences found: two switches and three base values
    // print 5, and a resumed job without changes prints 0.
    std::printf("restored %d value(s)\n", static_cast<int>(switches.size() + baseWrites.size()));
    // The writable part is in place, yet the unit still does not match the backup, so the command
    // ends with the failure code.
    if (!notWritable.isEmpty()) {
        printError("these differ from the backup and could not be written: " + unwritten);
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace cli
