#pragma once
// Settings of the virtual boards' STM32 system-memory bootloaders (see bootloader_device.h).
#include <cstdint>

namespace lidarsim {

// The two boards of the lidar: the module (measuring head) and the base in front of it.
enum class Board { Module, Base };

// Faults of a bootloader, on demand. Counts are 1-based; 0 = off.
struct BootFaults {
    int nackWriteNumber = 0;     // the Nth WRITE MEMORY data frame is refused with a NACK
    int nackWriteCount = 1;      // ... and so are the frames after it, this many in all
    int nackReadNumber = 0;      // the Nth READ MEMORY command is refused with a NACK (line noise)
    int silentAfterBytes = 0;    // after this many received bytes the device never answers again
    bool ignoreInit = false;     // no answer to the init byte 0x7F
    bool garbageReplies = false; // every reply byte comes out as garbage
    bool nackEverything = false; // every command is refused
    bool busyOnWrite = false;    // a WRITE data frame gets BUSY bytes forever instead of an answer
    bool eraseIgnored = false;   // ERASE is acknowledged but leaves the flash as it was (worn chip)
};

struct BootConfig {
    uint8_t eraseCommand = 0x44;  // offered by GET: 0x43 (standard) or 0x44 (extended)
    bool lineModel = false;       // bytes and flash operations take their real time
    bool writeProtected = false;  // flash starts write-protected (WRITE is refused)
    bool readProtected = false;   // flash starts readout-protected (READ and WRITE are refused)
    BootFaults faults;
};

}  // namespace lidarsim
