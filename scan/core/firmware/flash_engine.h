#pragma once
// The flash engine: one read, write or protection job against a board sitting in its STM32
// bootloader, over the driver's bootloader client. No widgets: the settings dialog, the
// command-line tool and the tests drive it through FlashUi.
//
// Result codes tell how far a job got (FlashResult). A write job checks its whole input
// (readable, decrypted, checksum, size against the range) before anything is erased, and a
// block that fails verification ends the job as a failure.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "firmware/firmware_package.h"
#include "lumirak_driver.h"

namespace firmware {

enum FlashAction : int {
    ActionNone = 0,
    ActionRead = 1,
    ActionWrite = 2,
    ActionWriteUnprotect = 3,
    ActionReadoutProtect = 4,
    ActionReadoutUnprotect = 5,
    ActionEraseOnly = 6,
    ActionCrc = 7,
};

enum FlashResult : int {
    FlashStarted = 0,
    FlashConnectFailed = 1,    // bootloader dialogue failed
    FlashRangeInvalid = 2,     // address range invalid
    FlashRangeComputed = 3,
    FlashActionStarted = 4,
    FlashReadEraseFailed = 5,  // read or erase failed
    FlashFileFailed = 6,       // file unreadable or failed its checksum
    FlashWriteFailed = 7,      // write (or its verification) failed
    FlashFinished = 8,
};

// The base board's configuration page and the module's key-value pages.
constexpr uint32_t kFlashStart = 0x08000000;
constexpr uint32_t kBasePageAddress = 0x08007C00;
constexpr uint32_t kBasePageBytes = 0x400;

enum class InputKind {
    Package,  // a .lumirak package: decrypted and checked before anything is erased
    Image,    // a raw image, or Intel HEX when the name contains ".hex"
    Memory,   // FlashJob::data
};

struct FlashJob {
    int action = ActionNone;
    uint32_t startAddress = 0;
    uint32_t length = 0;
    std::string fileName;
    InputKind input = InputKind::Package;
    std::vector<uint8_t> data;                  // InputKind::Memory
    PackageKey key;                             // InputKind::Package
    std::vector<uint8_t>* destination = nullptr;  // read jobs: resized to the range
    uint32_t firstPage = 0;
    uint32_t pageCount = 0;
    bool forceMassErase = false;
    bool noErase = false;  // derived
    // Bytes from startAddress that must lie inside the board's flash (a whole image whose
    // first page this job erases): checked before anything is erased.
    uint32_t mustFitBytes = 0;
    bool verify = true;
    int verifyRetries = 3;
    bool startAfter = false;
    uint32_t goAddress = 0;
    bool sendInit = true;
    // At the end: wait (at most kEndWaitMs) until the board answers again. A board that
    // stays in its bootloader answers at once; after GO nothing on this line can tell when
    // the program is up, so the wait lasts its bound unless programAnswers says so earlier.
    bool endWait = true;
    std::function<bool()> programAnswers;  // polled every 200 ms during that wait (optional)
    // The bound of the wait for the bootloader when runFlashJob is told to wait for the boot
    // (it ends as soon as the bootloader answers the init byte).
    uint32_t bootWaitMs = 5000;
    // Readout protection is lifted (which mass-erases the whole chip) only by a job that
    // allows it, and only when, before anything was written, the erase or the first write
    // was refused and two reads were refused as well. A NACK to a read after a block was
    // written is line noise (a protected chip refuses writes): the read is repeated. Off by
    // default: a job that must not lose the rest of the chip (the base page's, an upgrade
    // that carries nothing) then fails and says the chip is protected.
    bool mayLiftReadoutProtection = false;
};

// What the engine tells its front end. Defaults do nothing.
class FlashUi {
public:
    virtual ~FlashUi() = default;
    virtual void logLine(const std::string& line) {}
    virtual void progress(int value, int maximum) {}
    virtual void message(const std::string& text) {}  // the message boxes of the dialog
    virtual void refresh() {}                         // keep the front end responsive
};

struct FlashReport {
    std::string error;          // the cause of a failure, for the caller to show once
    int64_t fixedPauseMs = 0;   // time spent waiting for the board (boot wait, after erase, end)
    bool liftedReadoutProtection = false;  // the chip was mass-erased to lift it
    uint32_t start = 0, end = 0;
    uint32_t firstPage = 0, pageCount = 0;
    size_t bytesDone = 0;
    lumirak::boot::BootTarget target;
};

// Bounds of the waits of a job; each ends as soon as the board answers.
constexpr int kWaitForBootMs = 5000;    // polled every 100 ms
constexpr int kAfterEraseMs = 800;
constexpr int kEndWaitMs = 4000;        // polled every 200 ms

bool runFlashJob(lumirak::LumirakDriver& driver, FlashJob& job, int* resultCode, bool waitForBoot,
                 FlashUi* ui = nullptr, FlashReport* report = nullptr);

// Loads the payload of a write job: the package (decrypted and checked), the raw or HEX
// image, or the job's data. *hexStart gets the HEX file's start address (0 otherwise).
bool loadWritePayload(const FlashJob& job, std::vector<uint8_t>* payload, uint32_t* hexStart, std::string* error);

}  // namespace firmware
