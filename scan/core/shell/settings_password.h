#pragma once
// The settings password, which unlocks the locked tabs of the settings dialog. It is never
// stored, compiled in or logged in the clear: the settings store keeps a salted
// PBKDF2-HMAC-SHA256 hash of it, and a check compares hashes in constant time.
//
// The password form has always compared ignoring letter case, so the text is case-folded
// before hashing: "Secret" and "SECRET" unlock alike.
//
// Stored record (settings key kPasswordKey):
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
// with a 16-byte random salt and a 32-byte hash. Records written by earlier builds for the
// calibration unlock separate the same four fields with ':' and are read alike.
//
// The calibration unlock checks the same kind of record: the one under
// kCalibrationPasswordKey in the application's own store when an installation has one,
// otherwise the settings password.
#include <QString>

class QSettings;

namespace cloudwend {

constexpr const char* kPasswordKey = "security/settingsPassword";
constexpr const char* kCalibrationPasswordKey = "calibration/passwordHash";
constexpr int kPasswordIterations = 310000;
constexpr int kPasswordSaltBytes = 16;
constexpr int kPasswordHashBytes = 32;

// The record for a password (fresh random salt). Empty when the random source fails.
QString hashSettingsPassword(const QString& password, int iterations = kPasswordIterations);
// True when `password` matches the record (case ignored). A malformed record matches nothing.
bool checkSettingsPassword(const QString& password, const QString& record);

// The store's record; empty when no password has been set.
QString storedPasswordRecord();
bool hasSettingsPassword();
// A password needs at least one character that is not white space: "", " " and "\t " are
// refused wherever one is set.
bool isAcceptableSettingsPassword(const QString& password);
// Hashes and stores a new password (refused unless acceptable, see above) in the store file,
// which is owner-only (0600) before the record reaches it.
bool storeSettingsPassword(const QString& password, QString* error);
bool verifySettingsPassword(const QString& password);

// The record the calibration unlock checks (see above); empty when neither is set.
QString calibrationPasswordRecord();

// Writes pending changes of a store into an owner-only file: a missing file is first created
// empty with mode 0600 (the write then keeps that mode), an existing wider one is narrowed
// before the new content is written, so a secret never sits in a file others can read.
void secureSettingsFile(QSettings& store);

}  // namespace cloudwend
