// Unit files: the folder and file modes they are created with, and what a cut leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/private_files.h"

using namespace cloudwend;

namespace {

// Runs ensurePrivateDir, writePrivateFileAtomic and removeFileDurably on a real file system and
// judges them by mode bits, file content and error text. Each test makes its own root with
// tempRoot, reads results back through modeOf or slurp where it needs them, and removes the tree
// at its end. The umask belongs to the whole process, so the test that changes it also puts it
// back.
std::string tempRoot()
{
    char tmpl[] = "/tmp/private-files-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return made ? made : "";
}

// lstat describes a symlink itself and not its target, and 07777 keeps the set-id and sticky bits
// in the comparison. A path that cannot be examined gives 0, which matches no mode expected here.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(PrivateFiles, FolderAndFilesAreTheOwnersOnlyFromTheStart)
{
    const mode_t oldMask = ::umask(0);  // the widest umask: the modes must come from open/mkdir
    const std::string root = tempRoot();
    const std::string dir = root + "/a/b/upgrade";
    std::string error;
    ASSERT_TRUE(ensurePrivateDir(dir, &error)) << error;
    EXPECT_EQ(modeOf(dir), 0700u);
    ASSERT_TRUE(writePrivateFileAtomic(dir + "/mark.txt", std::string("123\n"), &error)) << error;
    EXPECT_EQ(modeOf(dir + "/mark.txt"), 0600u);
    EXPECT_EQ(slurp(dir + "/mark.txt"), "123\n");
    ::umask(oldMask);

    ::chmod(dir.c_str(), 0755);  // an older version's folder is narrowed
    ASSERT_TRUE(ensurePrivateDir(dir, &error)) << error;
    EXPECT_EQ(modeOf(dir), 0700u);
    std::system(("rm -rf " + root).c_str());
}

TEST(PrivateFiles, AReplacedFileIsWholeAndAFailedWriteKeepsTheOld)
{
    const std::string root = tempRoot();
    std::string error;
    const std::string path = root + "/backup.bin";
    ASSERT_TRUE(writePrivateFileAtomic(path, std::string("old"), &error));
    ASSERT_TRUE(writePrivateFileAtomic(path, std::string("new content"), &error));
    EXPECT_EQ(slurp(path), "new content");

    // A symlink planted at the temporary name is not followed.
    const std::string victim = root + "/victim";
    { std::ofstream(victim) << "keep"; }
    // This must equal the temporary name the writer builds, process id included. With another name
    // the link would lie unused and the check on the victim would prove nothing.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
    ASSERT_TRUE(writePrivateFileAtomic(path, std::string("newer"), &error)) << error;
    EXPECT_EQ(slurp(path), "newer");
    EXPECT_EQ(slurp(victim), "keep");

    // A write that cannot be made leaves the old content.
    if (::geteuid() != 0) {
        ::chmod(root.c_str(), 0500);
        // Mode 0500 on the folder forbids new entries in it, so no temporary file can be made.
        // Root is not bound by that mode, hence the check of the effective user.
        EXPECT_FALSE(writePrivateFileAtomic(path, std::string("lost"), &error));
        EXPECT_FALSE(error.empty());
        ::chmod(root.c_str(), 0700);
    }
    EXPECT_EQ(slurp(path), "newer");

    EXPECT_TRUE(removeFileDurably(path, &error));
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(removeFileDurably(path, &error)) << "an absent file is no error";
    std::system(("rm -rf " + root).c_str());
}

TEST(PrivateFiles, AFileInPlaceOfTheFolderIsRefused)
{
    const std::string root = tempRoot();
    { std::ofstream(root + "/upgrade") << "x"; }
    std::string error;
    EXPECT_FALSE(ensurePrivateDir(root + "/upgrade", &error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    std::system(("rm -rf " + root).c_str());
}
