#pragma once
// The calibration unlock password. Only a salted hash is kept (setting kCalibrationPasswordKey,
// "pbkdf2-sha256:<iterations>:<salt base64>:<hash base64>"); the password is compared
// ignoring letter case, so the case-folded text is what gets hashed.
#include <QByteArray>
#include <QString>

class QSettings;

namespace cloudwend {

constexpr const char* kCalibrationPasswordKey = "calibration/passwordHash";

// A new record for a password (fresh random salt when salt is empty).
QString makePasswordRecord(const QString& password, const QByteArray& salt = QByteArray());

// True when typed matches the record; false for an empty or malformed record.
bool verifyPasswordRecord(const QString& typed, const QString& record);

// Checks typed against the record stored in settings; false when none is stored.
bool verifyCalibrationPassword(QSettings& settings, const QString& typed);

}  // namespace cloudwend
