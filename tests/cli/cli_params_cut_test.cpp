// cloudwend-cli params writing the base's configuration page while the unit or the tool is
// cut off, against lidarsim processes that keep their flash in a state folder: the page is
// backed up per serial number before the erase, and the next run (the same set, a restore,
// or restore --from-backup) completes the cut job; afterwards the base's and the module's
// flash are byte for byte what they must be and no backup is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"
#include "temp_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::readFile;
using testing_support::writeFile;

const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
const std::string kScale = testing_support::timeScaleEnv("0.2");
constexpr size_t kPageAt = 0x7C00;
constexpr size_t kPageBytes = 1024;
const char* kSerial = "2024061200000042";

struct CliRun {
    int code = -1;
    std::string out, err;
};

struct Sim : testing_support::SimProcess {
    Sim(const std::string& link, const std::string& state)
        : testing_support::SimProcess(LIDARSIM, {"--model", "K7", "--pty", link, "--state-dir", state, "--line-model",
                                                    "--time-scale", "0.2"})
    {
    }
};

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ParamsCut : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cloudwend-params-cut");
        link = dir + "/tty";
        keyFile = dir + "/key.txt";
        std::ofstream(keyFile) << kKeyHex << "\n" << kIvHex << "\n";
        backupFile = dir + "/data/TVX/Cloudwend/upgrade/base-page-backup-" + kSerial + ".bin";
    }
    std::string shell(const std::string& args) const
    {
        return kScale + " HOME=" + dir + " XDG_DATA_HOME=" + dir + "/data XDG_CONFIG_HOME=" + dir + " " +
               CLOUDWEND_CLI + " " + args;
    }
    CliRun cli(const std::string& args) const
    {
        const std::string out = dir + "/stdout", err = dir + "/stderr";
        const int status = std::system((shell(args) + " >" + out + " 2>" + err + " </dev/null").c_str());
        CliRun r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = testing_support::slurp(out);
        r.err = testing_support::slurp(err);
        return r;
    }
    // A unit as the factory left it (the virtual lidar seeds a new state folder), with bytes
    // 0..959 of the base page that only the page itself holds.
    void seed(const std::string& state)
    {
        ::mkdir(state.c_str(), 0700);
        { Sim first(link, state); }
        Bytes base = readFile(state + "/base.bin");
        ASSERT_GE(base.size(), kPageAt + kPageBytes);
        for (size_t i = 0; i < 960; ++i) base[kPageAt + i] = static_cast<uint8_t>(i * 7 + 3);
        writeFile(state + "/base.bin", base);
    }
    Bytes page(const std::string& state) const
    {
        const Bytes b = readFile(state + "/base.bin");
        return Bytes(b.begin() + kPageAt, b.begin() + kPageAt + kPageBytes);
    }
    static void put32(Bytes* b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Starts a cloudwend-cli run in the background (its stderr to `log`); the pid is the
    // tool's own (the shell execs it).
    pid_t startCli(const std::string& args, const std::string& log) const
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string cmd = "exec env " + shell(args) + " >/dev/null 2>" + log + " </dev/null";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static void waitForLine(const std::string& log, const std::string& line, pid_t pid)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (occurrences(testing_support::slurp(log), line) == 0 && Clock::now() < deadline &&
               waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool backupLeft() const { return std::ifstream(backupFile).good(); }

    std::string dir, link, keyFile, backupFile;
};

}  // namespace

// The power goes right after the erase began: the page is left erased. The same set run
// again writes the page from its backup with the new value; before, it stopped on the erased
// serial number and the page's first 960 bytes were lost for good.
TEST_F(ParamsCut, PowerCutInTheEraseIsCompletedByTheSameSet)
{
    const std::string state = dir + "/state";
    seed(state);
    Bytes expected = page(state);
    put32(&expected, 972, 352);
    const Bytes module = readFile(state + "/module.bin");
    const std::string set = "params set WorkTHR=352 --port " + link + " --model K7 --key-file " + keyFile;
    {
        Sim sim(link, state);
        const std::string log = dir + "/cut.log";
        const pid_t tool = startCli(set, log);
        waitForLine(log, "Erasing memory", tool);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sim.kill9();
        int status = 0;
        waitpid(tool, &status, 0);
    }
    ASSERT_NE(page(state), expected) << "the cut came too late to matter";
    ASSERT_TRUE(backupLeft());
    struct stat st {};
    ASSERT_EQ(::stat(backupFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Sim sim(link, state);
    const CliRun r = cli(set);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("completed from its backup"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("WorkTHR=352 ok"), std::string::npos) << r.out;
    EXPECT_EQ(page(state), expected);
    EXPECT_EQ(readFile(state + "/module.bin"), module);
    EXPECT_FALSE(backupLeft());
}

// The tool is killed while the base sits in its bootloader with its page erased: the next
// run finds the base there, starts its program, identifies the unit and completes the page
// from the backup (restore --from-backup).
TEST_F(ParamsCut, ToolKilledInTheBootloaderIsCompletedFromTheBackup)
{
    const std::string state = dir + "/state";
    seed(state);
    Bytes expected = page(state);
    put32(&expected, 976, 2345);
    Sim sim(link, state);
    const std::string log = dir + "/cut.log";
    const pid_t tool = startCli("params set WorkAD=2345 --port " + link + " --model K7 --key-file " + keyFile, log);
    waitForLine(log, "Erasing memory", tool);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::kill(tool, SIGKILL);
    int status = 0;
    waitpid(tool, &status, 0);
    ASSERT_TRUE(backupLeft());
    const CliRun r = cli("params restore --from-backup --port " + link + " --model K7 --key-file " + keyFile);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("left in its bootloader"), std::string::npos) << r.err;
    EXPECT_EQ(page(state), expected);
    EXPECT_FALSE(backupLeft());
    // Nothing left to complete.
    const CliRun again = cli("params restore --from-backup --port " + link + " --model K7 --key-file " + keyFile);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("no unfinished base page job"), std::string::npos) << again.err;
}

// A page erased by a cut that left no page backup (an earlier tool): a restore from the
// unit's own parameter backup writes every base value back, the serial number included
// (before, it refused: "SerialNUM: '255255…' is not 16 digits").
TEST_F(ParamsCut, RestoreOfTheSameUnitWritesTheSerialIntoAnErasedPage)
{
    const std::string state = dir + "/state";
    seed(state);
    const Bytes before = page(state);
    const std::string json = dir + "/k7.json";
    {
        Sim sim(link, state);
        const CliRun r = cli("params backup --out " + json + " --port " + link + " --model K7");
        ASSERT_EQ(r.code, 0) << r.err;
    }
    Bytes base = readFile(state + "/base.bin");
    std::fill(base.begin() + kPageAt, base.begin() + kPageAt + kPageBytes, 0xFF);
    writeFile(state + "/base.bin", base);
    Sim sim(link, state);
    CliRun r = cli("params dump --board base --port " + link + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("WorkAD 4294967295"), std::string::npos) << r.out;
    r = cli("params restore " + json + " --port " + link + " --model K7 --key-file " + keyFile);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Bytes after = page(state);
    EXPECT_TRUE(std::equal(before.begin() + 960, before.end(), after.begin() + 960));
    r = cli("params dump --board base --port " + link + " --model K7");
    EXPECT_NE(r.out.find(std::string("SerialNUM ") + kSerial), std::string::npos) << r.out;
}

// Twenty cuts at moments drawn from a fixed seed across `params set WorkTHR=352`: the power
// of the virtual lidar or the tool itself (a kill -9), alternately as the draw says. Half
// of the moments fall anywhere in the run, half in the stretch around the erase and write.
// After each cut the same set runs again; the base's flash then holds exactly the page with
// the new value (bytes 0..959 and the serial carried), the module's flash is untouched, and
// no backup is left.
TEST_F(ParamsCut, TwentyRandomCutsAcrossABasePageWriteAreRecovered)
{
    const std::string set = "params set WorkTHR=352 --port " + link + " --model K7 --key-file " + keyFile;
    // One uncut run for the time line: when the erase starts, when the tool ends.
    const std::string clean = dir + "/clean";
    seed(clean);
    double eraseAt = 0, total = 0;
    {
        Sim sim(link, clean);
        const std::string log = dir + "/clean.log";
        const auto t0 = Clock::now();
        const pid_t tool = startCli(set, log);
        waitForLine(log, "Erasing memory", tool);
        eraseAt = std::chrono::duration<double>(Clock::now() - t0).count();
        int status = 0;
        waitpid(tool, &status, 0);
        total = std::chrono::duration<double>(Clock::now() - t0).count();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing_support::slurp(log);
    }
    Bytes expectedPage = page(clean);
    const Bytes cleanModule = readFile(clean + "/module.bin");

    std::mt19937 rng(20240612);
    std::uniform_real_distribution<double> anywhere(0.0, total);
    std::uniform_real_distribution<double> aroundWrite(std::max(0.0, eraseAt - 0.5), std::min(total, eraseAt + 1.5));
    std::bernoulli_distribution cutTheTool(0.5);
    int recovered = 0, mattered = 0, broken = 0;
    for (int i = 0; i < 20; ++i) {
        const double at = i % 2 ? aroundWrite(rng) : anywhere(rng);
        const bool tool = cutTheTool(rng);
        SCOPED_TRACE("cut " + std::to_string(i) + ": " + (tool ? "the tool" : "the lidar") + " at " + std::to_string(at) + " s");
        const std::string state = dir + "/cut" + std::to_string(i);
        seed(state);
        Bytes expectedBase = readFile(state + "/base.bin");
        std::copy(expectedPage.begin(), expectedPage.end(), expectedBase.begin() + kPageAt);
        const Bytes module = readFile(state + "/module.bin");
        const Bytes original = page(state);
        auto sim = std::make_unique<Sim>(link, state);
        const pid_t cli = startCli(set, dir + "/cut" + std::to_string(i) + ".log");
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        if (tool) ::kill(cli, SIGKILL);
        else sim->kill9();
        int status = 0;
        waitpid(cli, &status, 0);
        if (!tool) sim = std::make_unique<Sim>(link, state);  // power back on
        if (page(state) != expectedPage || backupLeft()) ++mattered;
        if (page(state) != expectedPage && page(state) != original) ++broken;  // erased or half written
        const CliRun r = this->cli(set);
        EXPECT_EQ(r.code, 0) << r.err;
        const bool same = readFile(state + "/base.bin") == expectedBase;
        EXPECT_TRUE(same);
        EXPECT_EQ(readFile(state + "/module.bin"), module);
        EXPECT_FALSE(backupLeft());
        if (r.code == 0 && same && !backupLeft()) ++recovered;
    }
    EXPECT_EQ(recovered, 20);
    EXPECT_GT(mattered, 3) << "too few cuts landed before the write was complete";
    EXPECT_GT(broken, 0) << "no cut landed between the erase and the end of the write";
    std::printf("random cuts: %d/20 recovered; %d cut before the job was complete, %d of them with the page erased or "
                "half written\n",
                recovered, mattered, broken);
    EXPECT_EQ(cleanModule.size(), readFile(clean + "/module.bin").size());
}
