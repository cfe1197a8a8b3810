#pragma once
#include <string>
#include <vector>

namespace cli {
int cmdPorts(const std::vector<std::string>& argv);
int cmdInfo(const std::vector<std::string>& argv);
int cmdScan(const std::vector<std::string>& argv);
int cmdRecord(const std::vector<std::string>& argv);
int cmdDoctor(const std::vector<std::string>& argv);
int cmdParams(const std::vector<std::string>& argv);
int cmdCalibrate(const std::vector<std::string>& argv);
int cmdSettings(const std::vector<std::string>& argv);
int cmdPackage(const std::vector<std::string>& argv);
int cmdBootloader(const std::vector<std::string>& argv);
int cmdUpdate(const std::vector<std::string>& argv);
int cmdUpgrade(const std::vector<std::string>& argv);
int cmdVoltage(const std::vector<std::string>& argv);
}  // namespace cli
