#pragma once
// The package key and IV from the application's settings (firmware/packageKey and
// firmware/packageIv, 32 hex digits each). Never logged.
#include <QString>

#include "firmware/firmware_package.h"

namespace cloudwend {

// False (key.set stays false) when either setting is missing or malformed. The key saved
// from the window (packageKeyFilePath) comes first, then the two settings.
bool loadPackageKeyFromSettings(firmware::PackageKey* key);

// The package key as the window keeps it: a key file (the key, then the IV, 32 hex digits
// each on its own line) beside the settings file, owner-only (0600), so the settings file
// never holds it. Saving removes the two settings; clearing removes both forms.
QString packageKeyFilePath();
bool savePackageKey(const firmware::PackageKey& key, QString* error);
bool clearPackageKey(QString* error);

// The upgrade's work folder (personalised package copies, per-serial backups): "upgrade"
// in the user's data directory, created when missing. Empty when it cannot be created.
QString upgradeWorkFolder();

// Where the firmware and parameter jobs keep their scratch files and the upgrade log (they
// hold serial numbers and coefficients): the upgrade work folder, else a folder of the user's
// own under the temporary directory ("cloudwend-<uid>", 0700, refused when another user owns
// it). Never a shared folder. Empty when neither can be made.
QString privateScratchFolder();

// Opens (creating it 0600, never through a symlink) `path` for appending; -1 on failure.
int openPrivateAppend(const QString& path);

}  // namespace cloudwend
