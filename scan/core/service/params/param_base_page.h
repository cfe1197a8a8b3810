#pragma once
// The base board's configuration page (param_catalogue.h has its layout), read and written
// through the base's STM32 bootloader: the base is told to jump into its bootloader (0x3F on
// its own console), the line is reopened at 115200 baud in bootloader mode, and the flash
// engine reads or writes the 1024-byte page at 0x08007C00. Afterwards the driver is left
// unconnected (the base restarts into its application).
//
// A write travels as a sealed package: the page encrypted with the firmware key, followed
// by the 16-byte trailer (CRC-32 of the plain page, two zero words, and a last word whose
// top byte, the erase-all flag, is 0). The scratch file lives in a private directory with a
// unique name and is removed afterwards.
#include <QString>
#include <cstdint>
#include <vector>

#include "service/params/param_procedures.h"

namespace cloudwend {

struct BasePageResult {
    ParamFailure failure = ParamFailure::None;
    QString detail;
    std::vector<uint8_t> page;  // read: the 1024 bytes
    bool ok() const { return failure == ParamFailure::None; }
};

constexpr uint32_t kBaseBootloaderBaud = 115200;

// Progress 0..7 for the bootloader steps, then the engine's 0..1004.
BasePageResult readBasePage(ParamPort& port);
// Writes `page` (1024 bytes). `scratchParent` is where the private scratch directory is
// made. The engine waits 5 s for the bootloader first.
BasePageResult writeBasePage(ParamPort& port, const std::vector<uint8_t>& page, const QString& scratchParent);

}  // namespace cloudwend
