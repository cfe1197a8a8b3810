#include "service/params/param_backup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "service/params/param_catalogue.h"

namespace cloudwend {
namespace params {

namespace {

const char* const kFormat = "cloudwend-params/1";

QJsonObject toObject(const QMap<QString, QString>& values)
{
    QJsonObject o;
    for (auto it = values.cbegin(); it != values.cend(); ++it) o[it.key()] = it.value();
    return o;
}

QMap<QString, QString> toMap(const QJsonObject& o)
{
    QMap<QString, QString> m;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) m[it.key()] = it.value().toString();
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
    if (backup.hasBase) root[QStringLiteral("base")] = toObject(backup.base);
    return QJsonDocument(root).toJson();
}

bool parseBackup(const QByteArray& bytes, ParamBackup* out, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject root = doc.object();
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
    b.module = toMap(root.value(QStringLiteral("module")).toObject());
    b.hasBase = root.contains(QStringLiteral("base"));
    b.base = toMap(root.value(QStringLiteral("base")).toObject());
    *out = b;
    return true;
}

QString moduleNumber(const QString& value)
{
    const int paren = value.indexOf(QLatin1Char('('));
    return (paren >= 0 ? value.left(paren) : value).trimmed();
}

RestorePlan planRestore(const ParamBackup& saved, const QMap<QString, QString>& module, bool deviceHasBase,
                        const QMap<QString, QString>& base)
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
        if (p && p->writable && parseValue(*p, moduleNumber(want), &v, &why))
            plan.switches[QString::fromLatin1(p->key)] = static_cast<int>(v);
        else
            plan.notWritable << QStringLiteral("module ") + it.key();
    }
    if (deviceHasBase && !saved.base.isEmpty()) {
        for (auto it = saved.base.cbegin(); it != saved.base.cend(); ++it) {
            const QString& want = it.value();
            const QString have = base.value(it.key());
            if (want == have) continue;
            plan.differences.push_back({QStringLiteral("base"), it.key(), have, want});
            const Param* p = findParam(Board::Base, it.key());
            int64_t v = 0;
            QString why;
            // The serial number belongs to the unit: never copied from a backup.
            if (p && p->kind != Kind::Serial && parseValue(*p, want, &v, &why))
                plan.baseWrites[it.key()] = QString::number(v);
            else
                plan.notWritable << QStringLiteral("base ") + it.key();
        }
    } else if (!saved.base.isEmpty()) {
        plan.notWritable << QStringLiteral("base (this model has no base board)");
    }
    return plan;
}

}  // namespace params
}  // namespace cloudwend
