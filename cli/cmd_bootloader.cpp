// cloudwend-cli bootloader info|read|write|erase|go: a board already sitting in its STM32
// bootloader, through the same client and flash engine as the settings dialog.
#include <cstdio>
#include <fstream>

#include "cli_args.h"
#include "commands.h"
#include "firmware/flash_engine.h"
#include "lumirak_driver.h"

namespace cli {

namespace {

// Runs one bootloader command from argument list to exit code. Options are checked and the image
// for a write is loaded before the port is opened, so a mistake found there never reaches the
// board. After the connect, info and go talk to the bootloader directly, while read, write and
// erase fill one FlashJob that runJob hands to the flash engine. Results go to stdout, and the
// exit code is carried to a single disconnect at the end.
const char* kBootUsage =
    "Usage: cloudwend-cli bootloader COMMAND --port PORT [--baud N] [options]\n"
    "For a board already in its STM32 bootloader (8 data bits, even parity, 1 stop bit).\n"
    "  info                                   bootloader version, product ID, device, flash\n"
    "  read  --address A --length N --out F   read memory into a file\n"
    "  write --address A --in F [--no-verify] [--go]\n"
    "                                         erase the pages covered, write a raw image (.bin)\n"
    "                                         or Intel HEX (.hex), read back and compare\n"
    "  erase [--address A --length N]         erase whole pages (the whole chip without a range)\n"
    "  go    [--address A]                    start the program (default: flash start)\n"
    "  --baud N    line rate (default 115200)\n"
    "Progress goes to stderr. Exit codes: 0 success, 1 the device or the file failed, 2 usage.\n";

// Bounds only the bootConnect call of info and go; the flash jobs are not given it.
constexpr uint32_t kConnectTimeoutMs = 2000;

// Receives the flash engine's callbacks for one job. Log lines are dropped, so the reason of a
// failure reaches the user only through the report that runJob prints.
class CliFlashUi : public firmware::FlashUi {
public:
    explicit CliFlashUi(std::string what) : what_(std::move(what)) {}
    void logLine(const std::string& line) override {}
    void progress(int value, int maximum) override
    {
        // The value counts in thousandths: 457 gives 45%, and 1000 or more is held at 100%.
        const int percent = value >= 1000 ? 100 : value / 10;
        // Many callbacks fall on the same whole percent; only a change is printed.
        if (percent == last_) return;
        last_ = percent;
        printProgress(what_ + " " + std::to_string(percent) + "%");
    }

private:
    std::string what_;
    // No percentage equals -1, so the first callback prints even at 0%.
    int last_ = -1;
};

// Also reads --length. The upper limit given to parseUnsigned makes the cast to 32 bits lossless,
// and *out stays untouched on failure.
bool parseAddress(const Args& args, const char* name, uint32_t* out)
{
    unsigned long long v = 0;
    if (!parseUnsigned(args.value(name), 0xFFFFFFFFull, &v)) {
        printError(std::string("--") + name + " takes a number (decimal or 0x...)");
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

const char* resultName(int code)
{
    switch (code) {
    case firmware::FlashConnectFailed: return "the bootloader did not answer";
    case firmware::FlashRangeInvalid: return "the address range is invalid";
    case firmware::FlashReadEraseFailed: return "reading or erasing failed";
    case firmware::FlashFileFailed: return "the file is unusable";
    case firmware::FlashWriteFailed: return "writing failed";
    default: return "the job failed";
    }
}

// Blocks until the job ends and prints its own error, so the caller needs only the exit code. An
// invalid range counts as a usage error because it came from the command line; other failures
// count as device errors.
int runJob(lumirak::LumirakDriver& driver, firmware::FlashJob& job, const char* what)
{
    CliFlashUi ui(what);
    firmware::FlashReport report;
    int code = 0;
    const bool ok = firmware::runFlashJob(driver, job, &code, false, &ui, &report);
    endProgress();
    if (!ok) {
        printError(std::string(resultName(code)) + " (result code " + std::to_string(code) + "): " + report.error);
        return code == firmware::FlashRangeInvalid ? kExitUsage : kExitDevice;
    }
    return kExitOk;
}

}  // namespace

int cmdBootloader(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        std::fputs(kBootUsage, argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    const std::string sub = argv[0];
    // Past this check sub is one of five names, which the later branches rely on: a final else
    // needs no error case.
    if (sub != "info" && sub != "read" && sub != "write" && sub != "erase" && sub != "go") {
        printError("unknown bootloader command '" + sub + "'");
        return kExitUsage;
    }
    Args args;
    std::string error;
    // Skips the command name itself. One option set serves all five commands, so the options a
    // command requires are checked in its own branch below.
    if (!parseArgs(std::vector<std::string>(argv.begin() + 1, argv.end()),
                   {"port", "baud", "address", "length", "out", "in"}, {"no-verify", "go", "help"}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (args.has("help")) {
        std::fputs(kBootUsage, stdout);
        return kExitOk;
    }
    if (!args.has("port")) {
        printError("--port is required");
        return kExitUsage;
    }
    // Held between 1200 and 4000000, so the later cast to uint32_t cannot change it.
    long baud = 115200;
    if (args.has("baud") && !parseInt(args.value("baud"), 1200, 4000000, &baud)) {
        printError("--baud takes a rate such as 115200");
        return kExitUsage;
    }
    uint32_t address = 0, length = 0;
    if (args.has("address") && !parseAddress(args, "address", &address)) return kExitUsage;
    if (args.has("length") && !parseAddress(args, "length", &length)) return kExitUsage;

    firmware::FlashJob job;
    job.endWait = false;
    // The job keeps only a pointer to this buffer, so it must live until the file has been written
    // after runJob.
    std::vector<uint8_t> readBuffer;
    if (sub == "read") {
        if (!args.has("address") || !args.has("length") || !args.has("out") || length == 0) {
            printError("bootloader read needs --address, a non-zero --length and --out");
            return kExitUsage;
        }
        // Checked now so that an unusable path is reported before time is spent reading the
        // device.
        if (!checkOutputPath(args.value("out"), &error)) {
            printError(error);
            return kExitUsage;
        }
        job.action = firmware::ActionRead;
        job.startAddress = address;
        job.length = length;
        job.destination = &readBuffer;
    } else if (sub == "write") {
        if (!args.has("in")) {
            printError("bootloader write needs --in (a .bin image or a .hex file)");
            return kExitUsage;
        }
        // A separate job serves only to describe the file to the loader. The bytes land in
        // job.data, and the real job is then marked as Memory input to use them.
        firmware::FlashJob load;
        load.input = firmware::InputKind::Image;
        load.fileName = args.value("in");
        uint32_t hexStart = 0;
        if (!firmware::loadWritePayload(load, &job.data, &hexStart, &error)) {
            printError(error);
            return kExitDevice;
        }
        if (!args.has("address")) {
            // Zero means the file supplied no start address. A HEX file starting at 0x08004000
            // needs no --address; when --address is given, it wins over the file's own start.
            if (hexStart == 0) {
                printError("bootloader write needs --address for a raw image");
                return kExitUsage;
            }
            address = hexStart;
        }
        job.action = firmware::ActionWrite;
        job.input = firmware::InputKind::Memory;
        job.startAddress = address;
        // Only the pages the image covers are erased; an image longer than the flash is refused.
        job.length = static_cast<uint32_t>(std::min<size_t>(job.data.size(), 0xFFFFFFFFu));
        job.verify = !args.has("no-verify");
        job.startAfter = args.has("go");
        // --go starts the program where the image was written, not at the flash start: a write to
        // 0x08004000 is started at 0x08004000.
        job.goAddress = address;
    } else if (sub == "erase") {
        // Giving only one of the two is refused, so a forgotten --length cannot turn a range erase
        // into a whole-chip erase.
        if (args.has("address") != args.has("length")) {
            printError("bootloader erase takes --address and --length together (or neither: whole chip)");
            return kExitUsage;
        }
        job.action = firmware::ActionEraseOnly;
        job.startAddress = address;
        job.length = length;
    }

    lumirak::LumirakDriver driver;
    const std::string port = args.value("port");
    if (driver.connect(port.c_str(), static_cast<uint32_t>(baud), true) != ResultOk) {
        const std::string why = driver.lastChannelError();
        printError("cannot open " + port + (why.empty() ? std::string() : ": " + why));
        return kExitDevice;
    }
    // From here on failures set this code instead of returning, so that the disconnect at the end
    // is reached on every path.
    int exitCode = kExitOk;
    if (sub == "info" || sub == "go") {
        lumirak::boot::BootTarget t;
        if (driver.bootConnect(t, true, kConnectTimeoutMs) != ResultOk) {
            printError("the bootloader on " + port + " did not answer: " + driver.bootLastError());
            exitCode = kExitDevice;
        } else if (sub == "info") {
            const auto& d = *t.device;
            // The version is packed in two nibbles: 0x31 prints as 3.1.
            std::printf("bootloader version: %d.%d\n", t.bootloaderVersion >> 4, t.bootloaderVersion & 0x0F);
            std::printf("version byte: 0x%02x, option bytes: 0x%02x 0x%02x\n", t.version, t.option1, t.option2);
            std::printf("product ID: 0x%03x\n", t.productId);
            std::printf("device: %s\n", d.name);
            // flashEnd is exclusive, so the difference is the size: 0x08000000 to 0x08020000 is
            // 0x20000 bytes, or 128 KB.
            std::printf("flash: %u KB at 0x%08x-0x%08x, %u pages\n", (d.flashEnd - d.flashStart) / 1024, d.flashStart,
                        d.flashEnd, lumirak::boot::flashPageCount(d));
            std::printf("RAM: 0x%08x-0x%08x\n", d.ramStart, d.ramEnd);
            std::printf("erase: %s\n", t.cmd.er == lumirak::boot::kCmdExtendedErase ? "extended (0x44)" : "standard (0x43)");
        } else {
            // The default start is known only once bootConnect has identified the device. Testing
            // for the option rather than for zero lets an explicit --address 0 count.
            const uint32_t goAddress = args.has("address") ? address : t.device->flashStart;
            if (driver.bootGo(t, goAddress) != ResultOk) {
                printError("GO failed: " + driver.bootLastError());
                exitCode = kExitDevice;
            } else {
                std::printf("started at 0x%08x\n", goAddress);
            }
        }
    } else {
        exitCode = runJob(driver, job, sub.c_str());
        if (exitCode == kExitOk && sub == "read") {
            // The output is truncated here, after the job has succeeded, and not before the read.
            std::ofstream out(args.value("out"), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(readBuffer.data()), static_cast<std::streamsize>(readBuffer.size()));
            // Closing flushes the buffered bytes, so a full disk may show only now; the stream
            // must be tested after this, not before.
            out.close();
            if (!out) {
                printError("cannot write " + args.value("out"));
                exitCode = kExitDevice;
            } else {
                std::printf("read %zu bytes from 0x%08x into %s\n", readBuffer.size(), address, args.value("out").c_str());
            }
        } else if (exitCode == kExitOk) {
            std::printf("%s done\n", sub.c_str());
        }
    }
    driver.disconnect();
    return exitCode;
}

}  // namespace cli
