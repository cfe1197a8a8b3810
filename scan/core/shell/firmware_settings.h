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

}  // namespace cloudwend
