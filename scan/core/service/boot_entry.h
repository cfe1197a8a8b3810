#pragma once
// A board's jump into its STM32 bootloader through the configuration console of the first
// board on the line (the direct path): the console is entered, the jump code is sent, and
// the board answers before it leaves its program. From then on the line belongs to that
// bootloader (115200 8E1, or the rate the base names for the module behind it); opening
// it again in bootloader mode is up to the caller, whose port knows how (the parameter
// port's reconnectBootloader, the upgrade's connect with its question ladder).
// Widget-free; pauses go through lumirak::timing.
#include <cstdint>
#include <functional>
#include <string>

#include "service/service_port.h"

namespace cloudwend {

// The jump code, by the board that goes into its bootloader.
enum class BootJump : uint8_t {
    Base = 0x3F,              // the base board
    SingleModule = 0xAA,      // the module of a single-board unit
    ModuleBehindBase = 0x13,  // the module behind the base; the base's answer names the rate
};

struct BootEntryOptions {
    // Console entries tried before giving up (each is a full ConfigConsole::enter with its
    // own attempts), with consolePauseMs between two of them.
    int consoleTries = 1;
    uint32_t consolePauseMs = 500;
    // Called once the console is entered, before the jump (the single module's debug dump
    // is read there).
    std::function<void()> inConsole;
};

enum class BootEntryFailure {
    None,
    NoDevice,       // the port has no driver
    ConsoleFailed,  // the console could not be entered
    NoAnswer,       // the jump went unanswered twice
};

struct BootEntry {
    BootEntryFailure failure = BootEntryFailure::None;
    std::string reply;  // the board's answer to the jump, as received
    bool ok() const { return failure == BootEntryFailure::None; }
};

// Enters the console, then sends the jump (once more when the first goes unanswered).
// On every failure after the driver was found the console is left (the board is reset into
// its program), so a failed entry never leaves the board sitting in its console.
BootEntry enterBootloader(ServicePort& port, BootJump jump, const BootEntryOptions& options);

}  // namespace cloudwend
