#pragma once
// The parameter actions of cloudwend-cli params over one device session.
#include <string>
#include <vector>

#include "cli_device.h"
#include "param_session.h"

namespace cli {

int runSet(const DeviceTarget& target, const std::vector<std::string>& assignments);
int runBackup(const DeviceTarget& target, const std::string& outPath);
int runRestore(const DeviceTarget& target, const std::string& path, bool dryRun, bool force);

}  // namespace cli
