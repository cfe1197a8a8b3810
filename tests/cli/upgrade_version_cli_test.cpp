// The version check after an upgrade, exercised with a real version change: lidarsim images
// stamped with their version (lidarsim --make-image) are sealed into packages and installed
// with cloudwend-cli upgrade. A 2.40 unit upgraded with 2.41 packages reports 2.41 (also after
// a restart on its state folder); an image stamped with another version than the package's
// name is flashed but not verified, and the exit text says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_files.h"

namespace {

const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";

struct CliRun {
    // Keeps -1 unless the command exits normally, so it cannot be mistaken for the 0 or 1 the
    // tests expect.
    int code = -1;
    std::string out, err;
};

// Runs one command through the shell and waits for it to end. Output goes to two fixed files in
// dir that the next run overwrites, so both are read back before returning. Input comes from
// /dev/null, so a prompt would meet end of file instead of hanging the test.
CliRun run(const std::string& dir, const std::string& program, const std::string& args)
{
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const std::string cmd = "CLOUDWEND_TIME_SCALE=0.2 HOME=" + dir + " XDG_DATA_HOME=" + dir +
                            "/data XDG_CONFIG_HOME=" + dir + " " + program + " " + args + " >" + out + " 2>" + err +
                            " </dev/null";
    const int status = std::system(cmd.c_str());
    CliRun r;
    // std::system returns a wait status, not the exit code: on Linux an exit code of 1 arrives as
    // 256 and WEXITSTATUS turns it back into 1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing_support::slurp(out);
    r.err = testing_support::slurp(err);
    return r;
}

struct Sim : testing_support::SimProcess {
    // Every start passes 2.40, even on a state folder that already holds an upgraded unit.
    Sim(const std::string& model, const std::string& link, const std::string& state)
        : testing_support::SimProcess(LIDARSIM, {"--model", model, "--pty", link, "--state-dir", state,
                                                 "--firmware", "2.40"})
    {
    }
};

// GoogleTest builds a new fixture for each test, so SetUp gives each one its own folder and key
// file.
class UpgradeVersion : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cloudwend-upgrade-version");
        keyFile = dir + "/key.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before any tool reads it.
        std::ofstream(keyFile) << kKeyHex << "\n" << kIvHex << "\n";
    }
    // A stamped image of `stamp` for the board, sealed under `name` (erase-all set).
    void package(const std::string& board, const std::string& stamp, const std::string& name)
    {
        // The stamp goes into the image and the name onto the package. They are separate arguments
        // so that a test can make them disagree.
        const std::string image = dir + "/" + name + ".bin";
        CliRun r = run(dir, LIDARSIM, "--make-image " + stamp + " --board " + board + " --out " + image);
        ASSERT_EQ(r.code, 0) << r.err;
        r = run(dir, CLOUDWEND_CLI, "package seal --image " + image + " --words 1,2,0x01000000 --out " + dir + "/" +
                                        name + " --key-file " + keyFile);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Returns a text instead of failing when the device gives no version, so the caller's
    // comparison fails and prints the tool's error.
    std::string firmwareOf(const std::string& link, const std::string& model)
    {
        const CliRun r = run(dir, CLOUDWEND_CLI, "info --port " + link + " --model " + model);
        const size_t at = r.out.find("firmware:");
        if (r.code != 0 || at == std::string::npos) return "no answer: " + r.err;
        // Skips the nine characters of "firmware:" and the padding after it, then takes the rest
        // of the line: "firmware:        2.40" gives "2.40".
        const size_t start = r.out.find_first_not_of(' ', at + 9);
        return r.out.substr(start, r.out.find('\n', start) - start);
    }
    std::string dir, keyFile;
};

TEST_F(UpgradeVersion, From240To241TheDeviceReportsTheNewVersion)
{
    const struct {
        const char* model;
        bool twoBoard;
    } cases[] = {{"K7", true}, {"N7", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string m = c.model;
        const std::string state = dir + "/state-" + m, link = dir + "/tty-" + m;
        package("module", "2.41", m + "-M-H01V02R41-1.lumirak");
        std::string args = "upgrade --port " + link + " --model " + m + " --key-file " + keyFile + " --yes --module " +
                           dir + "/" + m + "-M-H01V02R41-1.lumirak";
        // Only the two-board model gets a base package; for N7 the command carries the module
        // alone.
        if (c.twoBoard) {
            package("base", "2.41", m + "-P-H01V02R41-1.lumirak");
            args += " --base " + dir + "/" + m + "-P-H01V02R41-1.lumirak";
        }
        {
            // The inner scope ends this simulator before another is started on the same link and
            // state folder.
            Sim sim(m, link, state);
            // Proves the starting point; without it, a unit already at 2.41 would pass the checks
            // below.
            ASSERT_EQ(firmwareOf(link, m), "2.40");
            const CliRun r = run(dir, CLOUDWEND_CLI, args);
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("upgrade verified"), std::string::npos) << r.out;
            EXPECT_EQ(firmwareOf(link, m), "2.41");
        }
        // The new program is in the flash the board starts from.
        Sim again(m, link, state);
        // This simulator was started with 2.40 as its argument, so 2.41 can only come from the
        // state folder.
        EXPECT_EQ(firmwareOf(link, m), "2.41");
    }
}

TEST_F(UpgradeVersion, AnImageOfAnotherVersionThanItsNameIsNotVerified)
{
    // The image is stamped 2.42 while its package name says R41, that is 2.41.
    const std::string state = dir + "/state", link = dir + "/tty";
    package("module", "2.42", "N7-M-H01V02R41-1.lumirak");
    Sim sim("N7", link, state);
    const CliRun r = run(dir, CLOUDWEND_CLI,
                      "upgrade --port " + link + " --model N7 --key-file " + keyFile + " --yes --module " + dir +
                          "/N7-M-H01V02R41-1.lumirak");
    // The exit code is 1 even though the flashing itself went through.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.find("upgrade verified"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not verified: after flashing the device reports firmware 2.42, the package's name says 2.41"),
              std::string::npos)
        << r.err;
    // The unit now runs the 2.42 image, which shows that the mismatch was found after flashing and
    // that the old firmware was not put back.
    EXPECT_EQ(firmwareOf(link, "N7"), "2.42");
}

}  // namespace
