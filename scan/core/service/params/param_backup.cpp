/*
 * Turns a device's parameters into JSON and back, and works out what restoring them would change.
 * Nothing here talks to a device: planRestore compares maps and sorts the differences into values
 * to write and entries that cannot be written. Values stay text from the file up to the
 * comparison; the parameter catalogue then decides whether they can be written and parses them.
 * invalidValues judges a backup by the same catalogue without needing a device's values.
 */
#include "service/params/param_backup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "service/params/param_catalogue.h"

namespace cloudwend {
namespace params {

namespace {

// parseBackup requires exactly this text, so changing it makes existing backups unreadable.
const char* const kFormat = "cloudwend-params/1";

QJsonObject toObject(const QMap<QString, QString>& values)
{
    QJsonObject o;
    for (auto it = values.cbegin(); it != values.cend(); ++it) o[it.key()] = it.value();
    return o;
}

// Values are text; a number is taken as its decimal text (an integer without a fraction),
// since a catalogue value written by hand is often a JSON number. Anything else (true,
// null, an object, ...) makes the file invalid: *bad names the first such key.
QMap<QString, QString> toMap(const QJsonObject& o, QString* bad)
{
    QMap<QString, QString> m;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QJsonValue v = it.value();
        if (v.isString()) {
            m[it.key()] = v.toString();
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            const qint64 whole = static_cast<qint64>(d);
            // 12 and 12.0 both become "12", while 0.5 stays "0.5". The integer form is limited to
            // just under 2^53, up to which a double holds whole numbers exactly; 17 digits are
            // enough to give back the same double.
            m[it.key()] = (static_cast<double>(whole) == d && d > -9.0e15 && d < 9.0e15) ? QString::number(whole)
                                                                                          : QString::number(d, 'g', 17);
        } else if (bad->isEmpty()) {
            *bad = it.key();
        }
    }
    return m;
}

}  // namespace

QByteArray formatBackup(const ParamBackup& backup)
{
    QJsonObject root;
    root[QStringLiteral("format")] = QString::fromLatin1(kFormat);
    root[QStringLiteral("model")] = backup.model;
    root[QStringLiteral("serial")] = backup.serial;
    root[QStringLiteral("firmware")] = backup.firmware;
    root[QStringLiteral("hardware")] = backup.hardware;
    root[QStringLiteral("module")] = toObject(backup.module);
    // The key is left out when there is no base, because parseBackup takes its mere presence as
    // hasBase.
    if (backup.hasBase) root[QStringLiteral("base")] = toObject(backup.base);
    return QJsonDocument(root).toJson();
}

// *out is written only on success and *error only on failure. Format and module are required;
// missing model, serial, firmware or hardware entries become empty text or 0 without an error.
bool parseBackup(const QByteArray& bytes, ParamBackup* out, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject root = doc.object();
    // A top-level array yields an empty root and fails the format test here. The parser's reason
    // is added only when the bytes were not JSON at all.
    if (doc.isNull() || root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        !root.value(QStringLiteral("module")).isObject()) {
        *error = QStringLiteral("not a parameter backup") +
                 (doc.isNull() ? QStringLiteral(" (") + parseError.errorString() + QStringLiteral(")") : QString());
        return false;
    }
    ParamBackup b;
    b.model = root.value(QStringLiteral("model")).toString();
    b.serial = root.value(QStringLiteral("serial")).toString();
    b.firmware = root.value(QStringLiteral("firmware")).toString();
    b.hardware = root.value(QStringLiteral("hardware")).toInt();
    QString bad;
    b.module = toMap(root.value(QStringLiteral("module")).toObject(), &bad);
    if (!bad.isEmpty()) {
        *error = QStringLiteral("not a parameter backup (module value %1 is neither text nor a number)").arg(bad);
        return false;
    }
    b.hasBase = root.contains(QStringLiteral("base"));
    // Without a base entry this converts an empty object, which gives an empty map and no error.
    b.base = toMap(root.value(QStringLiteral("base")).toObject(), &bad);
    if (!bad.isEmpty()) {
        *error = QStringLiteral("not a parameter backup (base value %1 is neither text nor a number)").arg(bad);
        return false;
    }
    *out = b;
    return true;
}

// Drops a remark in parentheses so that only the value counts: "3 (high)" gives "3". Text without
// a parenthesis is just trimmed.
QString moduleNumber(const QString& value)
{
    const int paren = value.indexOf(QLatin1Char('('));
    return (paren >= 0 ? value.left(paren) : value).trimmed();
}

// Walks the saved keys only, so a device parameter absent from the backup is not mentioned. A
// saved key the device lacks compares as empty text. Each recorded difference also ends up in
// exactly one place: switches, baseWrites or notWritable.
RestorePlan planRestore(const ParamBackup& saved, const QMap<QString, QString>& module, bool deviceHasBase,
                        const QMap<QString, QString>& base, const QString& unitSerial)
{
    RestorePlan plan;
    for (auto it = saved.module.cbegin(); it != saved.module.cend(); ++it) {
        const QString& want = it.value();
        const QString have = module.value(it.key());
        if (moduleNumber(want) == moduleNumber(have)) continue;
        plan.differences.push_back({QStringLiteral("module"), it.key(), have, want});
        const Param* p = findParam(Board::Module, it.key());
        int64_t v = 0;
        QString why;
        // An unknown key, a read-only parameter and a value the catalogue cannot parse all end in
        // notWritable. The null test must come first, as the later conditions use p.
        if (p && p->writable && parseValue(*p, moduleNumber(want), &v, &why))
            plan.switches[QString::fromLatin1(p->key)] = static_cast<int>(v);
        else
            plan.notWritable << QStringLiteral("module ") + it.key();
    }
    if (deviceHasBase && !saved.base.isEmpty()) {
        for (auto it = saved.base.cbegin(); it != saved.base.cend(); ++it) {
            const QString& want = it.value();
            const QString have = base.value(it.key());
            // Base values are compared as whole text, without the cut at a parenthesis that module
            // values get.
            if (want == have) continue;
            plan.differences.push_back({QStringLiteral("base"), it.key(), have, want});
            const Param* p = findParam(Board::Base, it.key());
            int64_t v = 0;
            QString why;
            // The serial number belongs to the unit: copied only into a page that lost it, and
            // only from a backup of this very unit.
            if (p && p->kind == Kind::Serial) {
                // The unit's serial must not be empty, since a backup without a serial would
                // otherwise match a unit whose serial is unknown.
                if (!validSerialNumber(have) && validSerialNumber(want) && !unitSerial.isEmpty() &&
                    saved.serial == unitSerial)
                    plan.baseWrites[it.key()] = want;
                else
                    plan.notWritable << QStringLiteral("base ") + it.key();
            } else if (p && parseValue(*p, want, &v, &why))
                plan.baseWrites[it.key()] = QString::number(v);
            else
                plan.notWritable << QStringLiteral("base ") + it.key();
        }
    } else if (!saved.base.isEmpty()) {
        // One entry stands for the whole board here, and its values are not listed as differences.
        plan.notWritable << QStringLiteral("base (this model has no base board)");
    }
    return plan;
}

// Unknown keys, serial numbers and read-only module parameters are passed over, since planRestore
// does not write them by parsing their value. Module values lose their parenthesis first, so both
// functions parse the same text.
QStringList invalidValues(const ParamBackup& saved)
{
    QStringList bad;
    const struct {
        Board board;
        const QMap<QString, QString>* values;
    } boards[] = {{Board::Module, &saved.module}, {Board::Base, &saved.base}};
    for (const auto& b : boards) {
        for (auto it = b.values->cbegin(); it != b.values->cend(); ++it) {
            const Param* p = findParam(b.board, it.key());
            if (!p || p->kind == Kind::Serial || (b.board == Board::Module && !p->writable)) continue;
            int64_t v = 0;
            QString why;
            if (!parseValue(*p, b.board == Board::Module ? moduleNumber(it.value()) : it.value(), &v, &why))
                bad << QStringLiteral("%1 %2").arg(QLatin1String(boardName(b.board)), why);
        }
    }
    return bad;
}

}  // namespace params
}  // namespace cloudwend
