// The reader of user-named input files: regular files only, each kind bounded, refused from
// fstat before anything is read (a FIFO without a writer returns at once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "firmware/firmware_package.h"
#include "firmware/input_file.h"
#include "temp_files.h"

using namespace firmware;

namespace {

// Exercises the bounded readers of input files: a regular file passes up to and including its byte
// limit, and anything else is refused with a message that names the cause. Both tests build their
// files in a directory from tempDir and walk a table of cases. The second also sends each path
// through readWholeFile, readKeyFile and openPackage, so a refusal has to hold at those layers
// too. Regular files made here hold one repeated byte, which lets a test compare content as well
// as length.
std::string sized(const std::string& dir, const std::string& name, size_t bytes)
{
    const std::string path = dir + "/" + name;
    testing_support::writeFile(path, std::vector<uint8_t>(bytes, 0xA5));
    return path;
}

}  // namespace

TEST(InputFile, ReadsARegularFileUpToItsKindsLimit)
{
    const std::string dir = testing_support::tempDir("input-file");
    // The limit is inclusive: 16 bytes against 16 pass, 17 fail, and an empty file is valid input
    // rather than an error.
    const struct {
        size_t bytes;
        size_t limit;
        bool ok;
    } cases[] = {{0, 16, true}, {16, 16, true}, {17, 16, false}, {kMaxKeyFileBytes, kMaxKeyFileBytes, true},
                 {kMaxKeyFileBytes + 1, kMaxKeyFileBytes, false}};
    for (const auto& c : cases) {
        const std::string path = sized(dir, "f" + std::to_string(c.bytes), c.bytes);
        std::vector<uint8_t> bytes;
        std::string text, error;
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, limit " + std::to_string(c.limit));
        EXPECT_EQ(checkInputFile(path, c.limit, &error), c.ok) << error;
        EXPECT_EQ(readInputFile(path, c.limit, &bytes, &error), c.ok) << error;
        EXPECT_EQ(readInputFile(path, c.limit, &text, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(bytes, std::vector<uint8_t>(c.bytes, 0xA5));
            EXPECT_EQ(text.size(), c.bytes);
        } else {
            // For 17 bytes against 16 the message must contain "17 bytes, more than the 16", so
            // the user sees both the size and the bound.
            EXPECT_NE(error.find(std::to_string(c.bytes) + " bytes, more than the " + std::to_string(c.limit)),
                      std::string::npos)
                << error;
        }
    }
}

TEST(InputFile, RefusesEveryOtherKindOfNodeWithoutReading)
{
    const std::string dir = testing_support::tempDir("input-file-nodes");
    const std::string fifo = dir + "/fifo", folder = dir + "/folder", sock = dir + "/sock", huge = dir + "/huge";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that does not fit sun_path. bind would then create the node under the
    // shortened name, so the temporary directory's path has to stay short.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int h = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    // 3 * 2^30 is the 3221225472 expected in the table below. The LL suffix matters because the
    // value does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(h, 3LL << 30), 0);  // sparse
    ::close(h);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {folder, "is a directory"},
        {fifo, "(a FIFO)"},
        {"/dev/zero", "(a character device)"},
        {sock, "No such device or address"},  // a socket cannot be opened at all
        {huge, "3221225472 bytes, more than"},
        {dir + "/missing", "No such file or directory"},
        {"", "no file named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(readInputFile(c.path, kMaxInputFileBytes, &bytes, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(bytes.empty());
        // The readers built on it report the same cause instead of throwing or reading on.
        EXPECT_FALSE(readWholeFile(c.path, &bytes, &error));
        PackageKey key;
        EXPECT_FALSE(readKeyFile(c.path, &key, &error));
        EXPECT_FALSE(key.set);
        // The key is still unset here, so Unreadable instead of NoKey shows that a failed read is
        // reported ahead of a missing key.
        EXPECT_EQ(openPackage(c.path, key).error, PackageError::Unreadable);
    }
    ::close(s);
}
