// cloudwend-cli with files that are not plain files: every file argument of every command is
// given a directory, /dev/zero, a FIFO nobody writes to and (for inputs) a sparse 3 GiB file.
// Each run must end by itself, soon, with exit 1 or 2 and the file named on stderr: no abort
// on an exception, no read until memory runs out, no wait for a FIFO's writer. The device
// port does not exist, so a command that got past its file check to the device would name
// the port instead of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"

namespace {

using testing_support::slurp;

struct Outcome {
    int code = -1;    // exit code when it exited
    int signal = 0;   // the signal that ended it otherwise
    bool hung = false;
    std::string err;
};

// Runs the tool with `args` (no shell), stdin from /dev/null, HOME in `home`; killed after
// `limitSeconds`.
Outcome runTool(const std::vector<std::string>& args, const std::string& home, double limitSeconds = 20)
{
    const std::string errPath = home + "/stderr", outPath = home + "/stdout";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        std::vector<char*> argv;
        static std::string tool = CLOUDWEND_CLI;
        argv.push_back(&tool[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(121);
    }
    Outcome o;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            o.hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!o.hung) {
        if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    }
    o.err = slurp(errPath);
    return o;
}

enum class Kind { Directory, DevZero, Fifo, Huge };
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Directory: return "a directory";
    case Kind::DevZero: return "/dev/zero";
    case Kind::Fifo: return "a FIFO";
    case Kind::Huge: return "a 3 GiB file";
    }
    return "?";
}

// One file argument of one command: `{}` in `args` stands for the odd file, whose name
// ends in `suffix` (some commands choose the format by it).
struct FileArgument {
    const char* command;
    std::vector<std::string> args;
    std::string suffix;
    bool output = false;     // an output: a 3 GiB regular file is a fine place to write
    bool folder = false;     // a folder argument: a directory is what it wants
};

const char* kPort = "/nonexistent-port-folder/ttyQ9";

class FileKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testing_support::tempDir("cloudwend-cli-kinds");
        home = dir + "/home";
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        key = dir + "/good.key";
        ASSERT_TRUE(testing_support::writeFile(
            key, bytes("00112233445566778899aabbccddeeff\n0f0e0d0c0b0a09080706050403020100\n")));
        image = dir + "/image.bin";
        ASSERT_TRUE(testing_support::writeFile(image, std::vector<uint8_t>(2048, 0x5A)));
        package = dir + "/K7-M-H01V02R03-1.lumirak";
        const Outcome sealed =
            runTool({"package", "seal", "--image", image, "--words", "0,0,0", "--out", package, "--key-file", key}, home);
        ASSERT_EQ(sealed.code, 0) << sealed.err;
        publicKey = dir + "/update.pem";
        ASSERT_TRUE(testing_support::writeFile(publicKey, bytes("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n")));
    }
    static std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

    // Makes the odd file of `kind` named with `suffix`; its path.
    std::string make(Kind kind, const std::string& suffix)
    {
        const std::string path = dir + "/node-" + std::to_string(serial++) + suffix;
        switch (kind) {
        case Kind::Directory:
            EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            break;
        case Kind::DevZero:
            if (suffix.empty()) return "/dev/zero";
            EXPECT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
            break;
        case Kind::Fifo:
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Kind::Huge: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0) << path;
            EXPECT_EQ(::ftruncate(fd, 3LL * 1024 * 1024 * 1024), 0) << path;  // sparse: no disk used
            ::close(fd);
            break;
        }
        }
        return path;
    }
    static mode_t typeOf(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
    }

    std::string dir, home, key, image, package, publicKey;
    int serial = 0;
};

}  // namespace

TEST_F(FileKinds, EveryFileArgumentRefusesNonRegularAndOversizedFiles)
{
    const std::string server = "http://127.0.0.1:9";
    const std::vector<FileArgument> table = {
        {"package", {"package", "info", "{}", "--key-file", key}, ".lumirak"},
        {"package", {"package", "info", package, "--key-file", "{}"}, ".key"},
        {"package", {"package", "seal", "--image", "{}", "--words", "0,0,0", "--out", dir + "/o.lumirak", "--key-file", key}, ".bin"},
        {"package", {"package", "seal", "--image", image, "--words", "0,0,0", "--out", dir + "/o.lumirak", "--key-file", "{}"}, ".key"},
        {"package", {"package", "seal", "--image", image, "--words", "0,0,0", "--out", "{}", "--key-file", key}, ".lumirak", true},
        {"bootloader", {"bootloader", "write", "--port", kPort, "--address", "0x08000000", "--in", "{}"}, ".bin"},
        {"bootloader", {"bootloader", "write", "--port", kPort, "--in", "{}"}, ".hex"},
        {"bootloader", {"bootloader", "read", "--port", kPort, "--address", "0x08000000", "--length", "64", "--out", "{}"}, ".bin", true},
        {"upgrade", {"upgrade", "--port", kPort, "--model", "K7", "--module", "{}", "--key-file", key}, ".lumirak"},
        {"upgrade", {"upgrade", "--port", kPort, "--model", "K7", "--base", "{}", "--key-file", key}, ".lumirak"},
        {"upgrade", {"upgrade", "--port", kPort, "--model", "K7", "--module", package, "--key-file", "{}"}, ".key"},
        {"params", {"params", "restore", "{}", "--port", kPort, "--model", "K7"}, ".json"},
        {"params", {"params", "backup", "--port", kPort, "--model", "K7", "--out", "{}"}, ".json", true},
        {"params", {"params", "dump", "--port", kPort, "--model", "K7", "--board", "base", "--key-file", "{}"}, ".key"},
        {"scan", {"scan", "--port", kPort, "--model", "K7", "--out", "{}"}, ".csv", true},
        {"scan", {"scan", "--port", kPort, "--model", "K7", "--out", "{}"}, ".txt", true},
        {"scan", {"scan", "--port", kPort, "--model", "K7", "--out", "{}"}, ".xlsx", true},
        {"record", {"record", "--port", kPort, "--model", "K7", "--seconds", "1", "--out", "{}"}, ".lrec", true},
        {"record", {"record", "--port", kPort, "--model", "K7", "--seconds", "1", "--out", "{}"}, ".mcap", true},
        {"convert", {"convert", "{}", dir + "/o.mcap"}, ".lrec"},
        {"update", {"update", "--server", server, "--public-key", "{}", "--check-only"}, ".pem"},
        {"update", {"update", "--server", server, "--public-key", publicKey, "--install-dir", "{}", "--check-only"}, "", false, true},
    };
    for (const FileArgument& arg : table) {
        for (const Kind kind : {Kind::Directory, Kind::DevZero, Kind::Fifo, Kind::Huge}) {
            if (kind == Kind::Huge && (arg.output || arg.folder)) continue;
            if (kind == Kind::Directory && arg.folder) continue;
            const std::string path = make(kind, arg.suffix);
            const mode_t before = typeOf(path);
            std::vector<std::string> args = arg.args;
            std::string shown;
            for (std::string& a : args) {
                if (a == "{}") a = path;
                shown += " " + a;
            }
            SCOPED_TRACE(std::string(kindName(kind)) + ":" + shown);
            const Outcome o = runTool(args, home);
            EXPECT_FALSE(o.hung) << "still running after 20 s";
            EXPECT_EQ(o.signal, 0) << "ended by signal " << o.signal << "\n" << o.err;
            EXPECT_TRUE(o.code == 1 || o.code == 2) << "exit " << o.code << "\n" << o.err;
            // The cause names the file (so the port, which does not exist, was never reached).
            EXPECT_NE(o.err.find(path), std::string::npos) << o.err;
            // The size is the cause (the recording reader words it its own way).
            if (kind == Kind::Huge)
                EXPECT_TRUE(o.err.find("bytes, more than") != std::string::npos || o.err.find("larger than") != std::string::npos)
                    << o.err;
            // Nothing replaced or removed the odd file.
            EXPECT_EQ(typeOf(path), before);
        }
    }
}

// The table above covers every command with a file argument: a command added later has to
// join it or this list.
TEST(FileKindsCoverage, EveryCommandIsListed)
{
    const std::set<std::string> withFiles = {"package", "bootloader", "upgrade", "params", "scan", "record", "update", "convert"};
    // params backup --out is checked by the params command's own tests.
    const std::set<std::string> withoutFiles = {"ports", "info", "doctor", "calibrate", "settings", "voltage", "stream"};
    const std::string home = testing_support::tempDir("cloudwend-cli-kinds-help");
    const Outcome o = runTool({"--help"}, home);
    ASSERT_EQ(o.code, 0);
    const std::string help = slurp(home + "/stdout");
    std::istringstream lines(help.substr(help.find("Commands:")));
    std::string line;
    std::getline(lines, line);
    int commands = 0;
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_TRUE(withFiles.count(name) || withoutFiles.count(name)) << "command '" << name << "' is in neither list";
        ++commands;
    }
    EXPECT_EQ(commands, static_cast<int>(withFiles.size() + withoutFiles.size()));
}
