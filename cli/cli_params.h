#pragma once
// The parameter actions of cloudwend-cli params over one device session.
#include <string>
#include <vector>

#include "cli_device.h"
#include "firmware/firmware_package.h"
#include "param_session.h"

namespace cli {

// `key`: from --key-file, or unset (then the settings' key, needed only to write the base).
int runSet(const DeviceTarget& target, const std::vector<std::string>& assignments, const firmware::PackageKey& key);
int runBackup(const DeviceTarget& target, const std::string& outPath);
// `path` empty with fromBackup: the unfinished base page job of the unit is completed.
int runRestore(const DeviceTarget& target, const std::string& path, bool dryRun, bool force, bool fromBackup,
               const firmware::PackageKey& key);

// Text from a file or a device as it may be printed: control characters (C0, DEL, C1)
// shown as \xNN, so no byte of it reaches the terminal as a command.
std::string printable(const QString& text);
std::string printable(const std::string& text);

// Where `params backup --out` may write: not a folder, inside an existing folder that can
// be written. False with *why.
bool backupPathUsable(const std::string& path, std::string* why);

}  // namespace cli
