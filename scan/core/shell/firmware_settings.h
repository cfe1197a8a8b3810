#pragma once
// The package key and IV from the application's settings (firmware/packageKey and
// firmware/packageIv, 32 hex digits each). Never logged.
#include <QString>

#include "firmware/firmware_package.h"

namespace cloudwend {

// False (key.set stays false) when either setting is missing or malformed.
bool loadPackageKeyFromSettings(firmware::PackageKey* key);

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
