// The bootloader client and the flash engine against the virtual boards over a real pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "bootloader_device.h"
#include "firmware/flash_engine.h"
#include "lumirak_driver.h"
#include "temp_files.h"
#include "timing.h"
#include "virtual_lidar.h"

using namespace firmware;
using lidarsim::Board;
using Bytes = std::vector<uint8_t>;

namespace {

// Jobs take absolute addresses, while flash images are indexed from zero: 0x0800FC00 is offset
// 0xFC00 in an image.
constexpr uint32_t kFlash = 0x08000000;

// Sealing and flashing must use the same key, so both take it from here.
PackageKey testKey()
{
    PackageKey k;
    std::string error;
    parseKeyFile("2b7e151628aed2a6abf7158809cf4f3c\n000102030405060708090a0b0c0d0e0f\n", &k, &error);
    return k;
}

// Repeatable test data. The factor 13 alone would repeat after 256 bytes; the shifted index makes
// neighbouring 256-byte stretches differ, so a block that lands at the wrong offset shows up. With
// seed 3, byte 0 is 3 and byte 256 is 5.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return b;
}

// A virtual board already sitting in its bootloader, with a driver connected to it over a
// pseudo-terminal. The constructor's order matters: the configuration is complete before the
// simulator is built from it, and the terminal exists before the driver opens it. run() may be
// called several times on one rig, and the flash contents carry over from job to job.
struct Rig {
    std::string dir = testing_support::tempDir("cloudwend-flash");
    lidarsim::SimConfig cfg;
    std::unique_ptr<lidarsim::VirtualLidar> sim;
    lumirak::LumirakDriver driver;
    Board board;

    explicit Rig(Board b, lidarsim::BootConfig boot = lidarsim::BootConfig(), bool stateDir = true) : board(b)
    {
        lumirak::timing::setScale(0.01);  // the fixed pauses of a job, not the protocol
        cfg.boot = boot;
        // Must be set before the simulator is made. Tests that compare module.bin or base.bin need
        // this directory; the others may pass false.
        if (stateDir) cfg.stateDir = dir + "/state";
        sim = std::make_unique<lidarsim::VirtualLidar>(cfg);
        std::string error;
        EXPECT_TRUE(sim->startPty(dir + "/tty", &error)) << error;
        sim->enterBootloader(board, 115200);
        EXPECT_EQ(driver.connect((dir + "/tty").c_str(), 115200, true), lumirak::ResultOk);
    }
    ~Rig()
    {
        // The driver lets go of the terminal before the simulator behind it stops. The time scale
        // is not part of the rig and would otherwise stay at 0.01 for the tests that follow.
        driver.disconnect();
        sim->stop();
        lumirak::timing::setScale(1.0);
    }
    // Reads the simulator's memory directly, not through the bootloader, so it works on a
    // readout-protected board and adds no traffic to the line.
    Bytes flash() const { return sim->flashImage(board); }

    // Builds a job from bytes in memory, so no package or key is involved. A length of 0 sets no
    // explicit end: the range then runs from the start address to the end of the flash. The wait
    // at the end of the job is switched off.
    FlashJob writeJob(const Bytes& data, uint32_t start = 0, uint32_t length = 0)
    {
        FlashJob job;
        job.action = ActionWrite;
        job.input = InputKind::Memory;
        job.data = data;
        job.startAddress = start;
        job.length = length;
        job.endWait = false;
        return job;
    }
    // Returns the job's code, or -1 if runFlashJob leaves it unset. A caller that passes no report
    // gets a local one, so the engine has one to fill in either case.
    int run(FlashJob& job, FlashReport* report = nullptr)
    {
        int code = -1;
        FlashReport local;
        runFlashJob(driver, job, &code, false, nullptr, report ? report : &local);
        return code;
    }
};

using testing_support::readFile;

}  // namespace

TEST(BootClient, ConnectsToEitherBoardWithEitherEraseCommand)
{
    struct Case {
        Board board;
        uint8_t erase;
        uint16_t id;
        const char* name;
    };
    // The two rows differ in board and in erase command, so the client has to take both from what
    // the bootloader tells it. 0x44 is the extended erase and 0x43 the older one.
    const Case cases[] = {
        {Board::Module, 0x44, 0x440, "STM32F030x8/F05xxx"},
        {Board::Base, 0x43, 0x444, "STM32F03xx4/6"},
    };
    for (const Case& c : cases) {
        lidarsim::BootConfig boot;
        boot.eraseCommand = c.erase;
        Rig rig(c.board, boot, false);
        lumirak::boot::BootTarget t;
        ASSERT_EQ(rig.driver.bootConnect(t, true, 2000), lumirak::ResultOk) << rig.driver.bootLastError();
        EXPECT_EQ(t.productId, c.id);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(t.device, nullptr);
        EXPECT_STREQ(t.device->name, c.name);
        EXPECT_EQ(t.cmd.er, c.erase);
        EXPECT_EQ(t.bootloaderVersion, 0x31);
        // A second init byte on a live session is answered with NACK and accepted.
        EXPECT_EQ(rig.driver.bootInit(500), lumirak::ResultOk);
    }
}

TEST(FlashEngine, PackageWrittenIntoTheModuleMatchesModuleBinByteForByte)
{
    Rig rig(Board::Module);
    // 8208 bytes are a multiple of 16 but not of 256, so the image ends in a short block of 16
    // bytes.
    const Bytes image = pattern(8192 + 16, 3);
    const std::string pkg = rig.dir + "/K7-M-H01V02R05-1.lumirak";
    std::string error;
    ASSERT_TRUE(sealPackage(image, 0, 0, 0, testKey(), pkg, &error)) << error;
    FlashJob job;
    job.action = ActionWrite;
    job.fileName = pkg;
    job.key = testKey();
    // No length is given, so the range covers the whole flash, which is why one mass erase is
    // expected instead of a list of pages.
    job.startAddress = kFlash;
    job.endWait = false;
    FlashReport report;
    ASSERT_EQ(rig.run(job, &report), FlashFinished) << report.error;
    EXPECT_EQ(report.pageCount, lumirak::boot::kWholeChip);  // from the flash start to its end
    EXPECT_EQ(rig.sim->bootStats(Board::Module).massErases, 1);
    // The module has 64 KiB of flash. What lies behind the image must read as erased, 0xFF, and
    // the sealed package's trailer must not appear there.
    Bytes expected(0x10000, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(rig.flash(), expected);
    EXPECT_EQ(readFile(rig.dir + "/state/module.bin"), expected);

    // A read job of 1024 bytes asks four times for 256 bytes.
    rig.sim->resetCounters();
    Bytes back;
    FlashJob read;
    read.action = ActionRead;
    read.startAddress = kFlash + 0x400;
    read.length = 1024;
    read.destination = &back;
    read.endWait = false;
    ASSERT_EQ(rig.run(read), FlashFinished);
    EXPECT_EQ(back, Bytes(image.begin() + 0x400, image.begin() + 0x800));
    // The counters were reset after the write job, so its own read-backs are not counted here.
    const Bytes sent = rig.sim->receivedBytes();
    int reads = 0;
    // A read command is the byte 0x11 followed by its complement 0xEE. Writing the bound as i + 1
    // keeps it valid for an empty capture, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < sent.size(); ++i) reads += sent[i] == 0x11 && sent[i + 1] == 0xEE;
    EXPECT_EQ(reads, 4);
}

TEST(FlashEngine, RefusedInputLeavesTheFlashUntouched)
{
    Rig rig(Board::Module);
    // The flash gets real contents first; on a blank chip an unwanted erase would leave no trace.
    const Bytes first = pattern(4096, 9);
    FlashJob seed = rig.writeJob(first, kFlash);
    ASSERT_EQ(rig.run(seed), FlashFinished);
    const Bytes before = rig.flash();
    // Seeding has erased already, so the checks below compare with this count and not with zero.
    const int erasesBefore = rig.sim->bootStats(Board::Module).eraseCommands;

    Bytes sealed;
    std::string error;
    ASSERT_TRUE(sealPackageBytes(pattern(4096, 77), 0, 0, 0, testKey(), &sealed, &error));
    struct Case {
        const char* name;
        size_t flipAt;  // SIZE_MAX: no flip
        // SIZE_MAX means the full length here; 0 cannot serve as that mark because it stands for
        // the empty file.
        size_t truncateTo;
        bool withKey;
        int code;
    };
    // Each row spoils one thing in a package that is otherwise good. Byte 4097 lies just behind
    // the 4096 image bytes, in the trailer, and 4096 + 16 - 5 = 4107 bytes leave 11 over when
    // divided by 16.
    const Case cases[] = {
        {"bit flipped in the image", 100, SIZE_MAX, true, FlashFileFailed},
        {"bit flipped in the checksum", 4096 + 1, SIZE_MAX, true, FlashFileFailed},
        {"shorter than its trailer", SIZE_MAX, 10, true, FlashFileFailed},
        {"not a multiple of 16", SIZE_MAX, 4096 + 16 - 5, true, FlashFileFailed},
        {"empty file", SIZE_MAX, 0, true, FlashFileFailed},
        {"no key set", SIZE_MAX, SIZE_MAX, false, FlashFileFailed},
    };
    for (const Case& c : cases) {
        Bytes file = sealed;
        if (c.flipAt != SIZE_MAX) file[c.flipAt] ^= 0x01;
        if (c.truncateTo != SIZE_MAX) file.resize(c.truncateTo);
        const std::string path = rig.dir + "/bad.lumirak";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the job opens it. All cases share one path, and truncating removes the tail of a
        // longer predecessor.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        FlashJob job;
        job.action = ActionWrite;
        job.fileName = path;
        if (c.withKey) job.key = testKey();
        job.startAddress = kFlash;
        job.endWait = false;
        FlashReport report;
        EXPECT_EQ(rig.run(job, &report), c.code) << c.name;
        EXPECT_FALSE(report.error.empty()) << c.name;
        EXPECT_EQ(rig.flash(), before) << c.name;
    }
    EXPECT_EQ(rig.sim->bootStats(Board::Module).eraseCommands, erasesBefore);

    // Ranges: beyond the flash, or a file longer than its range, are refused before erasing.
    struct RangeCase {
        const char* name;
        size_t size;
        uint32_t start, length;
    };
    // The limits are missed narrowly: 0x10001 is one byte more than the 64 KiB flash, and 0x401
    // bytes are one too many for the last 0x400. The third row gives no length, so its file is
    // measured against the flash itself, which it exceeds by four bytes.
    const RangeCase ranges[] = {
        {"range beyond the flash", 16, kFlash, 0x10001},
        {"file longer than the range", 0x401, 0x0800FC00, 0x400},
        {"file longer than the flash", 0x10004, kFlash, 0},
        {"unaligned start", 16, kFlash + 2, 0},
    };
    for (const RangeCase& c : ranges) {
        FlashJob job = rig.writeJob(pattern(c.size, 1), c.start, c.length);
        EXPECT_EQ(rig.run(job), FlashRangeInvalid) << c.name;
        EXPECT_EQ(rig.flash(), before) << c.name;
    }
    // Covers both loops: neither a bad file nor a bad range may cost an erase, even one that
    // happens to leave the same contents.
    EXPECT_EQ(rig.sim->bootStats(Board::Module).eraseCommands, erasesBefore);
}

TEST(FlashEngine, BasePageWriteErasesOnlyTheLastPage)
{
    // The two erase commands encode page numbers differently, one byte against two, so the single
    // page is tried with both.
    for (uint8_t erase : {uint8_t(0x43), uint8_t(0x44)}) {
        lidarsim::BootConfig boot;
        boot.eraseCommand = erase;
        Rig rig(Board::Base, boot);
        const Bytes whole = pattern(0x8000, 5);
        FlashJob seed = rig.writeJob(whole, kFlash);
        ASSERT_EQ(rig.run(seed), FlashFinished);
        const Bytes page = pattern(kBasePageBytes, 200);
        FlashJob job = rig.writeJob(page, kBasePageAddress, kBasePageBytes);
        FlashReport report;
        ASSERT_EQ(rig.run(job, &report), FlashFinished) << report.error;
        // The page starts at offset 0x7C00, and 0x7C00 / 0x400 = 31, the last of the 32 pages in
        // 0x8000 bytes. Ending at the flash end must not turn the job into a whole-chip erase.
        EXPECT_EQ(report.firstPage, 31u);
        EXPECT_EQ(report.pageCount, 1u);  // the range ends exactly at the flash end
        Bytes expected = whole;
        std::copy(page.begin(), page.end(), expected.begin() + 0x7C00);
        // The cast makes the command print as a number; a uint8_t would go to the stream as a
        // character.
        EXPECT_EQ(rig.flash(), expected) << std::hex << int(erase);
        EXPECT_EQ(readFile(rig.dir + "/state/base.bin"), expected);
    }
}

TEST(FlashEngine, EraseOnlyNeedsPageAlignedRanges)
{
    Rig rig(Board::Module);
    FlashJob seed = rig.writeJob(pattern(0x1000, 1), kFlash);
    ASSERT_EQ(rig.run(seed), FlashFinished);
    FlashJob bad;
    bad.action = ActionEraseOnly;
    // The length is one full page, so the start address is the sole reason for the refusal.
    bad.startAddress = kFlash + 0x10;
    bad.length = 0x400;
    bad.endWait = false;
    EXPECT_EQ(rig.run(bad), FlashRangeInvalid);
    FlashJob good;
    good.action = ActionEraseOnly;
    // Covers pages 1 and 2, inside the four pages seeded above, so there is written data on both
    // sides of the range.
    good.startAddress = kFlash + 0x400;
    good.length = 0x800;
    good.endWait = false;
    ASSERT_EQ(rig.run(good), FlashFinished);
    const Bytes f = rig.flash();
    EXPECT_EQ(Bytes(f.begin() + 0x400, f.begin() + 0xC00), Bytes(0x800, 0xFF));
    EXPECT_NE(Bytes(f.begin(), f.begin() + 0x400), Bytes(0x400, 0xFF));
}

TEST(FlashEngine, FaultyBootloadersEndTheJobWithItsCodeAndNeverHang)
{
    struct Case {
        const char* name;
        lidarsim::BootFaults faults;
        bool writeProtected, readProtected;
        int code;
        int writeUnprotects;
    };
    // Returns default faults changed by the given function, so that a table row names just the
    // fault it is about.
    auto f = [](auto set) {
        lidarsim::BootFaults x;
        set(x);
        return x;
    };
    // The first block and later ones are treated differently: a refusal of the first may mean
    // write protection, so the job lifts that once and retries, while a later one is simply
    // retried. The silence after 3000 bytes falls before the 4096 data bytes can all have been
    // sent, hence a write failure and not a failed connection.
    const Case cases[] = {
        {"first block NACKed: write-unprotect, retry", f([](auto& x) { x.nackWriteNumber = 1; }), false, false, FlashFinished, 1},
        {"a later block NACKed once: retried", f([](auto& x) { x.nackWriteNumber = 3; }), false, false, FlashFinished, 0},
        {"NACK to everything", f([](auto& x) { x.nackEverything = true; }), false, false, FlashConnectFailed, 0},
        {"garbage replies", f([](auto& x) { x.garbageReplies = true; }), false, false, FlashConnectFailed, 0},
        {"no answer to init", f([](auto& x) { x.ignoreInit = true; }), false, false, FlashConnectFailed, 0},
        {"silent mid-job", f([](auto& x) { x.silentAfterBytes = 3000; }), false, false, FlashWriteFailed, 0},
        {"BUSY forever (first block: unprotect, retry)", f([](auto& x) { x.busyOnWrite = true; }), false, false, FlashWriteFailed, 1},
        {"write-protected", lidarsim::BootFaults(), true, false, FlashReadEraseFailed, 0},
        {"readout-protected", lidarsim::BootFaults(), false, true, FlashReadEraseFailed, 0},
    };
    for (const Case& c : cases) {
        lidarsim::BootConfig boot;
        boot.faults = c.faults;
        boot.writeProtected = c.writeProtected;
        boot.readProtected = c.readProtected;
        Rig rig(Board::Module, boot, false);
        const Bytes data = pattern(4096, 42);
        FlashJob job = rig.writeJob(data, kFlash);
        const auto t0 = std::chrono::steady_clock::now();
        FlashReport report;
        EXPECT_EQ(rig.run(job, &report), c.code) << c.name << ": " << report.error;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A generous bound against hanging. The rig shortens the fixed pauses but not the
        // protocol's own timeouts, so the silent cases still take real time.
        EXPECT_LT(s, 20.0) << c.name;
        const lidarsim::BootStats st = rig.sim->bootStats(Board::Module);
        EXPECT_EQ(st.writeUnprotects, c.writeUnprotects) << c.name;
        // Lifting readout protection mass-erases the chip: never for a failed or silent read.
        EXPECT_EQ(st.readoutUnprotects, 0) << c.name;
        // The contents are compared after success alone; a job that broke off may have left part
        // of its data behind.
        if (c.code == FlashFinished) {
            const Bytes flash = rig.flash();
            EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4096), data) << c.name;
        } else {
            EXPECT_FALSE(report.error.empty()) << c.name;
        }
    }
}

// A protected chip refuses writes, so a NACK to the read-back of a block just written is
// line noise: the block is read again, and the chip (its other pages too) is not erased.
TEST(FlashEngine, ANackToAReadBackAfterAWriteIsReadAgainNotUnprotected)
{
    // Tries a refusal of the first read and of a later one.
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        lidarsim::BootConfig boot;
        boot.faults.nackReadNumber = nth;
        Rig rig(Board::Module, boot);
        const Bytes before = rig.flash();
        const Bytes data = pattern(2048, 5);
        FlashJob job = rig.writeJob(data, kFlash + 0x1000, 2048);
        job.mayLiftReadoutProtection = true;  // allowed, but nothing confirms a protection
        FlashReport report;
        EXPECT_EQ(rig.run(job, &report), FlashFinished) << report.error;
        EXPECT_EQ(rig.sim->bootStats(Board::Module).readoutUnprotects, 0);
        EXPECT_FALSE(report.liftedReadoutProtection);
        // Starts from the old contents, so losing anything outside the 2048 bytes at 0x1000 fails
        // the comparison.
        Bytes expected = before;
        std::copy(data.begin(), data.end(), expected.begin() + 0x1000);
        EXPECT_EQ(rig.flash(), expected);  // the key block at 0xF000 and the program are still there
    }
}

// Readout protection confirmed before anything was written (erase refused, reads refused):
// lifted only by a job that allows it, never by one that does not (the base page's).
TEST(FlashEngine, AConfirmedReadoutProtectionIsLiftedOnlyWhereTheJobAllowsIt)
{
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        lidarsim::BootConfig boot;
        boot.readProtected = true;
        Rig rig(Board::Base, boot);
        const Bytes before = rig.flash();
        FlashJob job = rig.writeJob(pattern(kBasePageBytes, 8), kBasePageAddress, kBasePageBytes);
        job.mayLiftReadoutProtection = allowed;
        FlashReport report;
        // The job fails in both rounds. Even where the protection is lifted, that run ends with an
        // error, and the data goes in with a second run.
        EXPECT_EQ(rig.run(job, &report), FlashReadEraseFailed);
        EXPECT_NE(report.error.find("readout-protected"), std::string::npos) << report.error;
        EXPECT_EQ(rig.sim->bootStats(Board::Base).readoutUnprotects, allowed ? 1 : 0);
        EXPECT_EQ(report.liftedReadoutProtection, allowed);
        if (!allowed) {
            EXPECT_EQ(rig.flash(), before);
            continue;
        }
        // Lifted: the chip is erased and takes the job when it is run again.
        FlashJob again = rig.writeJob(pattern(kBasePageBytes, 8), kBasePageAddress, kBasePageBytes);
        EXPECT_EQ(rig.run(again, &report), FlashFinished) << report.error;
    }
}

// The waits of a job end when the board answers: a board sitting in its bootloader costs
// neither the wait for the boot, nor the one after the erase, nor the one at the end.
TEST(FlashEngine, WaitsEndAsSoonAsTheBootloaderAnswers)
{
    Rig rig(Board::Module);
    // Undoes the rig's scale of 0.01. With it, fixed pauses of 9.8 s could shrink to 98 ms and
    // slip under the limit below although nothing had ended early.
    lumirak::timing::setScale(1.0);
    FlashJob job = rig.writeJob(pattern(1024, 4), kFlash + 0x400, 1024);
    job.endWait = true;
    FlashReport report;
    int code = -1;
    // Called directly because run() passes false for the fourth argument, and this test needs the
    // job's waits switched on.
    runFlashJob(rig.driver, job, &code, true, nullptr, &report);
    EXPECT_EQ(code, FlashFinished) << report.error;
    // Fixed, they were 5 s + 0.8 s + 4 s.
    EXPECT_LT(report.fixedPauseMs, 1000);
}

TEST(FlashEngine, ABlockThatFailsVerificationFailsTheJob)
{
    Rig rig(Board::Module);
    FlashJob seed = rig.writeJob(pattern(1024, 1), kFlash);
    ASSERT_EQ(rig.run(seed), FlashFinished);
    // An erase that does nothing: programming can only clear bits, so the new image cannot land.
    lidarsim::BootConfig boot;
    boot.faults.eraseIgnored = true;
    // Changes the running board after the seed job, which needed an erase that works. The first
    // byte is then 0x01 while the new image wants 0x63, and clearing bits cannot get there.
    rig.sim->setBootConfig(boot);
    FlashJob job = rig.writeJob(pattern(1024, 99), kFlash);
    FlashReport report;
    EXPECT_EQ(rig.run(job, &report), FlashWriteFailed);
    // The last two digits are left open, so an address within the first 256 bytes matches.
    EXPECT_NE(report.error.find("Failed to verify at address 0x080000"), std::string::npos) << report.error;
}

// The console's jump codes hand the line to the bootloader of the board they name: a client
// that sends the code through the application's console finds that board's bootloader.
TEST(BootClient, ConsoleJumpCodesHandTheLineToThatBoardsBootloader)
{
    struct Case {
        uint8_t code;
        lidarsim::BoardLayout boards;
        Board board;
        uint16_t id;
    };
    // The same module is reached by different codes: 0x13 where there are two boards and 0xAA
    // where there is one.
    const Case cases[] = {
        {0x3F, lidarsim::BoardLayout::Two, Board::Base, 0x444},
        {0x13, lidarsim::BoardLayout::Two, Board::Module, 0x440},
        {0xAA, lidarsim::BoardLayout::One, Board::Module, 0x440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string dir = testing_support::tempDir("cloudwend-jump");
        // Built by hand instead of with Rig, which would put the board into its bootloader at
        // once; here the jump code has to do that.
        lidarsim::SimConfig cfg;
        cfg.console.boards = c.boards;
        lidarsim::VirtualLidar sim(cfg);
        std::string error;
        ASSERT_TRUE(sim.startPty(dir + "/tty", &error)) << error;
        lumirak::timing::setScale(0.01);
        lumirak::LumirakDriver driver;
        ASSERT_EQ(driver.connect((dir + "/tty").c_str(), 115200, true), lumirak::ResultOk);
        std::string reply;
        // The outcome is read from the simulator on the next line, not from the reply text.
        driver.requestConsoleText(c.code, reply, 5, 2000);
        EXPECT_TRUE(sim.inBootloader());
        lumirak::boot::BootTarget t;
        // The same connection is used on purpose: the jump changes who answers on the line, and
        // the product id then shows which board it is.
        ASSERT_EQ(driver.bootConnect(t, true, 2000), lumirak::ResultOk) << driver.bootLastError();
        EXPECT_EQ(t.productId, c.id);
        // Same order as in Rig's destructor: driver, simulator, time scale.
        driver.disconnect();
        sim.stop();
        lumirak::timing::setScale(1.0);
    }
}
