// cloudwend-cli package and bootloader commands as a user runs them, against the virtual
// boards in-process and as a separate lidarsim process that gets killed mid-job.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "temp_files.h"
#include "virtual_lidar.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Key and IV are 32 hex digits each, the 16 bytes AES-128 in CBC mode takes. The same two strings
// go to openssl and into the key file, so both sides work with equal values.
const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";

// Keeps the two streams apart, because the tests expect reports on stdout and errors and progress
// on stderr. A code of -1 means the shell did not exit normally.
struct CliResult {
    int code = -1;
    std::string out, err;
};

// Runs the tool through the shell and waits for it. The arguments are not quoted, so spaces
// separate them and paths must not contain any; `env` is put in front as NAME=value assignments
// that hold for this one command.
CliResult cli(const std::string& args, const std::string& env = std::string())
{
    // Created once and reused: each call overwrites the two output files, so calls must not
    // overlap.
    static const std::string dir = testing_support::tempDir("cloudwend-fwcli");
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const int status =
        std::system((env + " " + std::string(CLOUDWEND_CLI) + " " + args + " >" + out + " 2>" + err).c_str());
    CliResult r;
    // std::system() returns a wait status, not the exit code, which has to be extracted first.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing_support::slurp(out);
    r.err = testing_support::slurp(err);
    return r;
}

using testing_support::readFile;
using testing_support::writeFile;

// Fills n bytes so that misplaced data shows. The step 29 is odd, so 256 bytes in a row are all
// different, and i >> 8 shifts each following run by one: with seed 4, byte 0 is 4, byte 1 is 33
// and byte 256 is 5. The sequence repeats only after 65536 bytes.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 8));
    return b;
}

// Bitwise CRC-32 with the reflected polynomial, but starting at 0 and without the final inversion,
// so it gives other values than zlib's crc32(). Empty or all-zero input yields 0.
uint32_t packageCrc(const Bytes& d)
{
    uint32_t c = 0;
    for (uint8_t b : d) {
        c ^= b;
        // Lowest bit first: the polynomial is applied whenever a 1 is shifted out. A single byte
        // 0x80 moves down to 1 in seven rounds, and the eighth leaves 0xEDB88320.
        for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

// A lidarsim process; its stdout is read until "ready".
struct SimProcess : testing_support::SimProcess {
    explicit SimProcess(const std::vector<std::string>& args) : testing_support::SimProcess(LIDARSIM, args) {}
};

// Gives each test a folder and a valid key file; googletest builds a new fixture object for every
// test.
class FirmwareCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cloudwend-fwcli");
        keyFile = dir + "/key.txt";
        // Key on the first line, IV on the second. The temporary stream closes at the end of the
        // statement, so the file is complete before a command reads it.
        std::ofstream(keyFile) << kKeyHex << "\n" << kIvHex << "\n";
    }
    std::string dir, keyFile;
};

}  // namespace

// Builds a package without the tool's own code, then has the tool read it and produce the same
// bytes itself. A mistake made alike in sealing and reading would therefore still show.
TEST_F(FirmwareCli, PackageInfoOfAnOpensslMadePackageAndSealRoundTrip)
{
    // 65536 is a multiple of 16, which openssl requires with -nopad.
    const Bytes image = pattern(65536, 4);
    writeFile(dir + "/plain.bin", image);
    ASSERT_EQ(std::system(("openssl enc -aes-128-cbc -nopad -K " + std::string(kKeyHex) + " -iv " + kIvHex + " -in " + dir +
                           "/plain.bin -out " + dir + "/enc.bin")
                              .c_str()),
              0);
    Bytes file = readFile(dir + "/enc.bin");
    // The trailer is four little-endian words behind the encrypted image, 16 bytes in all: the CRC
    // of the plain image, then three words. 0x01000000 is stored as 00 00 00 01.
    for (uint32_t w : {packageCrc(image), 7u, 8u, 0x01000000u})
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(w >> (8 * i)));
    // Model, part, version and date in the expected output come from this file name, since the
    // trailer holds nothing but the CRC and three numbers.
    const std::string pkg = dir + "/H7Max-M-H01V02R15-T20240131-1.lumirak";
    writeFile(pkg, file);

    CliResult r = cli("package info " + pkg + " --key-file " + keyFile);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* says : {"model: H7Max", "part: M (module)", "firmware: V02 R15 (v2.1.5)", "date: 2024-01-31",
                             "image size: 65536", "word 1: 0x00000007", "erase all: yes", "crc: good"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
    // The key must not be echoed in the report.
    EXPECT_EQ(r.out.find(kKeyHex), std::string::npos);

    Bytes flipped = file;
    // Byte 12345 lies in encrypted block 771. In CBC mode one flipped bit garbles that block and
    // changes one bit of the next, so the length stays right and only the CRC reveals the damage.
    flipped[12345] ^= 0x04;
    writeFile(dir + "/flipped.lumirak", flipped);
    r = cli("package info " + dir + "/flipped.lumirak --key-file " + keyFile);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("crc: bad"), std::string::npos) << r.out;

    // The CRC is not given, so the tool has to compute it. The words are accepted in decimal and
    // in hex.
    r = cli("package seal --image " + dir + "/plain.bin --words 7,8,0x01000000 --out " + dir + "/ours.lumirak --key-file " +
            keyFile);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/ours.lumirak"), file);
}

TEST_F(FirmwareCli, PackageBadInputTable)
{
    // The sizes each break one rule: 4100 is 256 blocks and 4 bytes, 9 is shorter than the 16-byte
    // trailer, and 56 leaves 40 bytes of image, two and a half blocks.
    writeFile(dir + "/odd.bin", Bytes(4100, 1));
    writeFile(dir + "/empty.lumirak", Bytes());
    writeFile(dir + "/short.lumirak", Bytes(9, 1));
    writeFile(dir + "/ragged.lumirak", Bytes(16 + 40, 1));
    // The key line alone, without the IV.
    std::ofstream(dir + "/badkey.txt") << kKeyHex << "\n";
    struct Case {
        std::string args;
        std::string env;
        int code;
        const char* says;
    };
    const std::string k = " --key-file " + keyFile;
    // Exit 2 is for the command line and the key file, exit 1 for package and image content. Some
    // rows are wrong in two ways and fix which error wins: a bad key file is reported before the
    // empty package, and missing words before the ragged image. The row without `--key-file`
    // points HOME at the test folder, so no stored key of the user is found.
    const Case cases[] = {
        {"package info " + dir + "/empty.lumirak" + k, "", 1, "empty"},
        {"package info " + dir + "/short.lumirak" + k, "", 1, "trailer"},
        {"package info " + dir + "/ragged.lumirak" + k, "", 1, "16-byte blocks"},
        {"package info " + dir + "/missing.lumirak" + k, "", 1, "missing.lumirak"},
        {"package info " + dir + "/empty.lumirak --key-file " + dir + "/badkey.txt", "", 2, "32 hexadecimal digits"},
        {"package info " + dir + "/empty.lumirak", "HOME=" + dir + " XDG_CONFIG_HOME=" + dir, 1, "firmware/packageKey"},
        {"package seal --image " + dir + "/odd.bin --words 0,0,0 --out " + dir + "/x.lumirak" + k, "", 1, "16-byte blocks"},
        {"package seal --image " + dir + "/odd.bin --words 0,0 --out " + dir + "/x.lumirak" + k, "", 2, "three"},
        {"package seal --image " + dir + "/odd.bin --out " + dir + "/x.lumirak" + k, "", 2, "--words"},
        {"package frobnicate", "", 2, "unknown"},
    };
    for (const Case& c : cases) {
        const CliResult r = cli(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(FirmwareCli, BootloaderCommandsOnTheVirtualBase)
{
    lidarsim::SimConfig cfg;
    // The simulated flash is kept as base.bin in this folder, where the test reads it without
    // going through the tool.
    cfg.stateDir = dir + "/state";
    lidarsim::VirtualLidar sim(cfg);
    std::string error;
    ASSERT_TRUE(sim.startPty(dir + "/tty", &error)) << error;
    sim.enterBootloader(lidarsim::Board::Base, 115200);
    const std::string port = " --port " + dir + "/tty";

    CliResult r = cli("bootloader info" + port);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* says : {"bootloader version: 3.1", "product ID: 0x444", "device: STM32F03xx4/6", "flash: 32 KB"})
        EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;

    // 3000 bytes is neither a whole number of 1 KB pages nor of 256-byte pieces, so the end of the
    // write is an uneven rest.
    const Bytes image = pattern(3000, 8);
    writeFile(dir + "/app.bin", image);
    r = cli("bootloader write --address 0x08000000 --in " + dir + "/app.bin" + port);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("write 100%"), std::string::npos) << r.err;
    Bytes flash = readFile(dir + "/state/base.bin");
    ASSERT_EQ(flash.size(), 0x8000u);
    // Offset 0 of the file corresponds to address 0x08000000.
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 3000), image);

    // Intel HEX: 4 bytes at the configuration page.
    std::ofstream(dir + "/page.hex") << ":020000040800F2\n:047C0000DEADBEEF48\n:00000001FF\n";
    // No `--address` here, as the HEX file carries its own. The first record sets the upper half
    // to 0x0800 and the second puts four bytes at 0x7C00, together 0x08007C00, which is offset
    // 0x7C00 in the flash file.
    r = cli("bootloader write --in " + dir + "/page.hex" + port);
    ASSERT_EQ(r.code, 0) << r.err;
    flash = readFile(dir + "/state/base.bin");
    EXPECT_EQ(Bytes(flash.begin() + 0x7C00, flash.begin() + 0x7C04), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 3000), image);  // only the covered page was erased

    r = cli("bootloader read --address 0x08000000 --length 3000 --out " + dir + "/back.bin" + port);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/back.bin"), image);

    struct Case {
        std::string args;
        int code;
        const char* says;
    };
    // Four bytes more than the 0x8000 bytes of flash.
    writeFile(dir + "/big.bin", Bytes(0x8004, 0));
    // Exit 2 covers requests that can be refused from their arguments and the flash size, exit 1 a
    // file or port that cannot be opened. In the second row 3000 bytes from 0x08007F00 would end
    // at 0x08008AB8, beyond the flash end at 0x08008000.
    const Case cases[] = {
        {"bootloader write --address 0x08000000 --in " + dir + "/big.bin" + port, 2, "exceeds"},
        {"bootloader write --address 0x08007F00 --in " + dir + "/app.bin" + port, 2, "exceeds"},
        {"bootloader read --address 0x08000000 --length 0" + port + " --out x", 2, "length"},
        {"bootloader write --address 0x08000000 --in " + dir + "/missing.bin" + port, 1, "missing.bin"},
        {"bootloader erase --address 0x08000010 --length 0x400" + port, 2, "page aligned"},
        {"bootloader info --port " + dir + "/nothing", 1, "cannot open"},
        {"bootloader write --address zz --in x" + port, 2, "--address"},
    };
    for (const Case& c : cases) {
        const CliResult x = cli(c.args);
        EXPECT_EQ(x.code, c.code) << c.args << "\n" << x.err;
        EXPECT_NE(x.err.find(c.says), std::string::npos) << c.args << "\n" << x.err;
    }
    flash = readFile(dir + "/state/base.bin");
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 3000), image) << "refused jobs must not touch the flash";

    r = cli("bootloader go" + port);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(sim.inBootloader());
}

// Whatever way the bootloader misbehaves, the tool must give up by itself with exit 1 and name a
// result code on stderr.
TEST_F(FirmwareCli, FaultyBootloadersGiveExitOneAndAReason)
{
    const char* faults[] = {"garbage", "nack-all", "no-init", "silent-after=400"};
    const Bytes image = pattern(2048, 1);
    writeFile(dir + "/app.bin", image);
    for (const char* fault : faults) {
        const std::string tty = dir + "/tty-" + std::to_string(reinterpret_cast<uintptr_t>(fault) % 9973);
        SimProcess sim({"--pty", tty, "--bootloader", "module", "--boot-fault", fault});
        // Taken after the simulator has been set up, so its start does not count towards the
        // limit.
        const auto t0 = std::chrono::steady_clock::now();
        const CliResult r = cli("bootloader write --address 0x08000000 --in " + dir + "/app.bin --port " + tty);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.code, 1) << fault << "\n" << r.err;
        EXPECT_NE(r.err.find("result code"), std::string::npos) << fault << "\n" << r.err;
        EXPECT_LT(s, 30.0) << fault;
    }
}

// The simulator is killed during a write, then a new one is started on the same flash file. The
// first job has to fail properly, and simply repeating the command has to be enough to repair the
// flash.
TEST_F(FirmwareCli, AJobKilledMidwayLeavesHalfWrittenFlashAndTheNextOneCompletesIt)
{
    const std::string state = dir + "/state", tty = dir + "/tty";
    const Bytes image = pattern(16 * 1024, 77);
    writeFile(dir + "/app.bin", image);
    {
        SimProcess sim({"--pty", tty, "--bootloader", "module", "--state-dir", state, "--line-model"});
        // cli() would block until the tool ends, but here the test has to act while it is still
        // running.
        const pid_t job = fork();
        if (job == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            // The argument list is variadic, so its end needs a null of pointer type, hence the
            // cast.
            execl(CLOUDWEND_CLI, CLOUDWEND_CLI, "bootloader", "write", "--address", "0x08000000", "--in",
                  (dir + "/app.bin").c_str(), "--port", tty.c_str(), static_cast<char*>(nullptr));
            // Reached only if the tool could not be started. _exit() keeps the child from running
            // the exit handlers and flushing the buffers it inherited from the test, and 127 fails
            // the check for exit code 1 below.
            _exit(127);
        }
        // Wait until the first kilobyte has landed, then pull the plug.
        const auto t0 = std::chrono::steady_clock::now();
        bool started = false;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            const Bytes now = readFile(state + "/module.bin");
            // The size is tested first, because std::equal() would read past the end of a shorter
            // file.
            if (now.size() >= 1024 && std::equal(image.begin(), image.begin() + 1024, now.begin())) {
                started = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(started);
        // Kills the simulator, not the job: the tool loses its device and has to notice that
        // itself.
        sim.kill9();
        int status = 0;
        waitpid(job, &status, 0);
        // Requires an ordinary exit with 1; death by a signal does not count as handling the loss.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    const Bytes half = readFile(state + "/module.bin");
    ASSERT_EQ(half.size(), 0x10000u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024, half.begin()));
    // Proves that the kill came in time. A completed write would make the second half of the test
    // meaningless.
    EXPECT_NE(Bytes(half.begin(), half.begin() + image.size()), image) << "the job should have been cut short";

    // Same state folder, so this simulator starts from the half-written flash.
    SimProcess again({"--pty", tty, "--bootloader", "module", "--state-dir", state});
    const CliResult r = cli("bootloader write --address 0x08000000 --in " + dir + "/app.bin --port " + tty);
    ASSERT_EQ(r.code, 0) << r.err;
    // The job's pages hold the image; flash beyond them keeps what the device had.
    Bytes expected = half;
    // Only the first 16 KB are replaced in the expectation. The rest, up to 64 KB, must equal what
    // was there after the kill, so a retry that erased the whole flash would fail if anything but
    // erased bytes lay there.
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(readFile(state + "/module.bin"), expected);
}
