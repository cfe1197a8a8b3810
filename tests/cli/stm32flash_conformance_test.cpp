// Conformance with a bootloader client nobody here wrote: stm32flash (Debian's package) reads
// back what cloudwend-cli wrote into a virtual board, and cloudwend-cli reads back what
// stm32flash wrote. On a pty stm32flash finds the parity it set missing when it reads its
// settings back, so it runs with the preload library that reports them as set (the bytes
// are unchanged). Skipped, with the reason, when stm32flash is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kStm32flash = "/usr/bin/stm32flash";

Bytes image(size_t n)
{
    Bytes b(n);
    uint32_t x = 0x2545F491;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

int run(const std::string& command, const std::string& errFile)
{
    const int status = std::system((command + " >/dev/null 2>" + errFile + " </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string stm32flash(const std::string& args)
{
    return std::string("LD_PRELOAD=") + TTY_PARITY_SHIM + " " + kStm32flash + " -b 115200 " + args;
}

class Stm32flash : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(kStm32flash, X_OK) != 0) GTEST_SKIP() << kStm32flash << " is not installed (apt-get install stm32flash)";
        sim = std::make_unique<testing_support::SimProcess>(
            LIDARSIM, std::vector<std::string>{"--pty", link, "--bootloader", "module", "--state-dir", dir + "/state"});
    }
    std::string dir = testing_support::tempDir("cloudwend-stm32flash");
    std::string link = dir + "/tty";
    std::unique_ptr<testing_support::SimProcess> sim;
};

}  // namespace

TEST_F(Stm32flash, ReadsBackWhatCloudwendWrote)
{
    const Bytes written = image(64 * 1024);
    ASSERT_TRUE(testing_support::writeFile(dir + "/image.bin", written));
    ASSERT_EQ(run(std::string(CLOUDWEND_CLI) + " bootloader write --port " + link + " --address 0x08000000 --in " + dir +
                      "/image.bin",
                  dir + "/ours.err"),
              0)
        << testing_support::slurp(dir + "/ours.err");
    ASSERT_EQ(run(stm32flash("-S 0x08000000:65536 -r " + dir + "/back.bin " + link), dir + "/theirs.err"), 0)
        << testing_support::slurp(dir + "/theirs.err");
    EXPECT_EQ(testing_support::readFile(dir + "/back.bin"), written);
}

TEST_F(Stm32flash, CloudwendReadsBackWhatStm32flashWrote)
{
    const Bytes written = image(5 * 1024 + 100);  // not a whole number of pages
    ASSERT_TRUE(testing_support::writeFile(dir + "/image.bin", written));
    ASSERT_EQ(run(stm32flash("-S 0x08002000 -w " + dir + "/image.bin -v " + link), dir + "/theirs.err"), 0)
        << testing_support::slurp(dir + "/theirs.err");
    ASSERT_EQ(run(std::string(CLOUDWEND_CLI) + " bootloader read --port " + link + " --address 0x08002000 --length " +
                      std::to_string(written.size()) + " --out " + dir + "/back.bin",
                  dir + "/ours.err"),
              0)
        << testing_support::slurp(dir + "/ours.err");
    EXPECT_EQ(testing_support::readFile(dir + "/back.bin"), written);
}
