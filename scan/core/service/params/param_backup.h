#pragma once
// The parameter backup file of cloudwend-cli params backup/restore, and the restore plan:
// pure functions, no device. The file is one JSON object:
//   {"format": "cloudwend-params/1", "model": "N7", "serial": "...", "firmware": "2.5",
//    "hardware": 3, "module": {"Flag_SN_Deal": "1", ...}, "base": {...}}
// ("base" only for models with a base board; every value is written as text, and a number
// is read as its decimal text).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

namespace cloudwend {
namespace params {

struct ParamBackup {
    QString model;
    QString serial;
    QString firmware;  // "major.minor"
    int hardware = 0;
    QMap<QString, QString> module;
    QMap<QString, QString> base;
    bool hasBase = false;  // the unit has a base board: "base" is written (even when empty)
};

// The file's bytes (indented JSON).
QByteArray formatBackup(const ParamBackup& backup);
// False with *error ("not a parameter backup", with the JSON parser's reason when it has
// one) for anything that is not a backup of this format.
bool parseBackup(const QByteArray& bytes, ParamBackup* out, QString* error);

// A module dump value as the catalogue's number (a combo's note dropped): "1(on)" -> "1".
QString moduleNumber(const QString& value);

struct RestoreChange {
    QString board;  // "module" or "base"
    QString key;
    QString have;   // what the device holds now
    QString want;   // what the backup holds
};

struct RestorePlan {
    std::vector<RestoreChange> differences;  // module first, then base, each in key order
    QMap<QString, int> switches;             // module switches to write
    QMap<QString, QString> baseWrites;       // base page values to write (as numbers)
    QStringList notWritable;                 // what differs but cannot be written
    bool nothingToWrite() const { return switches.isEmpty() && baseWrites.isEmpty(); }
};

// What a restore of `saved` changes on a device whose module reads `module` and whose base
// page decodes to `base` (unit with a base board: deviceHasBase). The base's serial number
// belongs to the unit: it is written only when the page holds no valid one and the backup is
// of the unit identified as `unitSerial`.
RestorePlan planRestore(const ParamBackup& saved, const QMap<QString, QString>& module, bool deviceHasBase,
                        const QMap<QString, QString>& base, const QString& unitSerial = QString());

// The values of the backup that a restore would write but that the catalogue refuses
// (the writable module switches, the base values but the serial), each with the reason.
QStringList invalidValues(const ParamBackup& saved);

}  // namespace params
}  // namespace cloudwend
