/*
 * Creates owner-only folders and replaces or removes files so that the change survives a power
 * cut. A write goes to a temporary file, is synced, renamed over the target and followed by a sync
 * of the parent folder; removal ends with the same folder sync. The steps must keep that order,
 * since a rename before the file sync could leave the name pointing at incomplete content.
 * Failures go through fail(), which fills the optional error text.
 */
#include "shell/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloudwend {
namespace {

// Returns false so callers can report and leave in one statement. The error number is a parameter
// because clean-up calls such as close() may change errno first.
bool fail(std::string* error, const std::string& what, int err)
{
    if (error) *error = what + ": " + std::strerror(err);
    return false;
}

// Examples: "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Syncing a file does not cover its directory entry, so a rename or unlink needs this separate
// sync.
bool syncFolder(const std::string& dir, std::string* error)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open the folder " + dir, errno);
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    const int err = errno;
    ::close(fd);
    return ok ? true : fail(error, "cannot sync the folder " + dir, err);
}

}  // namespace

bool ensurePrivateDir(const std::string& dir, std::string* error)
{
    if (dir.empty()) {
        if (error) *error = "no folder named";
        return false;
    }
    std::string built;
    size_t from = 0;
    // Creates one prefix per turn. For "/a/b" the first slash gives an empty prefix, which is
    // skipped, then "/a" and "/a/b" are made.
    while (from <= dir.size()) {
        size_t slash = dir.find('/', from);
        if (slash == std::string::npos) slash = dir.size();
        built = dir.substr(0, slash);
        from = slash + 1;
        if (built.empty()) continue;
        const bool last = slash == dir.size();
        // EEXIST is accepted for files too; the S_ISDIR test below settles what the last component
        // is. Parents that already exist keep their modes.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, "cannot create the folder " + built, errno);
        if (last) break;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(error, "cannot read the folder " + dir, errno);
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = dir + " is not a folder";
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(error, "cannot limit the folder " + dir + " to its owner", errno);
    return true;
}

bool writePrivateFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    // The temporary file sits in the target's folder because rename() cannot cross file systems.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());  // a leftover of this pid's earlier cut; O_EXCL below refuses anything planted since
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, "cannot create " + tmp, errno);
    size_t done = 0;
    // write() may take part of the data: with 10 bytes and 4 written, the next turn sends 6 from
    // offset 4. An interrupted call is retried.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(error, "cannot write " + tmp, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, "cannot sync " + tmp, err);
    }
    // Some file systems report a delayed write error only at close, so it is checked before the
    // rename.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot write " + tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(error, "cannot replace " + path, err);
    }
    return syncFolder(parentOf(path), error);
}

bool writePrivateFileAtomic(const std::string& path, const std::string& text, std::string* error)
{
    return writePrivateFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

bool removeFileDurably(const std::string& path, std::string* error)
{
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return true;
        return fail(error, "cannot remove " + path, errno);
    }
    return syncFolder(parentOf(path), error);
}

}  // namespace cloudwend
