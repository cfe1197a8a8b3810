#pragma once
// The package key and IV from the application's settings (firmware/packageKey and
// firmware/packageIv, 32 hex digits each). Never logged.
#include "firmware_package.h"

namespace cloudwend {

// False (key.set stays false) when either setting is missing or malformed.
bool loadPackageKeyFromSettings(firmware::PackageKey* key);

}  // namespace cloudwend
