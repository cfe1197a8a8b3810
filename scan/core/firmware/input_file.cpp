/*
 * Opens a named file, checks it through its descriptor and, for the read functions, collects its
 * content in bounded chunks. All three public functions go through openChecked, so a path that
 * passes the early check meets the same conditions again when it is read. The two readers differ
 * only in their buffer type and share one template.
 */
#include "firmware/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace firmware {

namespace {

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "is not a regular file (a character device)";
    if (S_ISBLK(mode)) return "is not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "is not a regular file (a socket)";
    return "is not a regular file";
}

std::string tooLarge(const std::string& path, unsigned long long size, size_t maxBytes)
{
    return path + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
           " accepted for this kind of file";
}

// The open descriptor of a regular file of at most maxBytes, or -1 with *error.
int openChecked(const std::string& path, size_t maxBytes, std::string* error)
{
    if (path.empty()) {
        if (error) *error = "no file named";
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The check is made on the descriptor, not the path, so the file examined is the one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // The error text is built before close, which may overwrite errno.
        if (error) *error = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = path + ": " + kindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    // A file of exactly maxBytes passes.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        if (error) *error = tooLarge(path, static_cast<unsigned long long>(st.st_size), maxBytes);
        ::close(fd);
        return -1;
    }
    // The caller now owns the descriptor and must close it.
    return fd;
}

// Buffer needs clear, size and a range insert at the end, which both the byte vector and the
// string offer.
template <typename Buffer>
bool readInto(const std::string& path, size_t maxBytes, Buffer* out, std::string* error)
{
    const int fd = openChecked(path, maxBytes, error);
    if (fd < 0) return false;
    out->clear();
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            if (error) *error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // Tested before the insert, so the buffer never exceeds the limit. With maxBytes 4096, a
        // file that held 4000 bytes at fstat and has since grown to 5000 is refused here.
        if (out->size() + static_cast<size_t>(n) > maxBytes) {
            if (error) *error = tooLarge(path, out->size() + static_cast<size_t>(n), maxBytes);
            ::close(fd);
            out->clear();
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool checkInputFile(const std::string& path, size_t maxBytes, std::string* error)
{
    const int fd = openChecked(path, maxBytes, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool readInputFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error)
{
    return readInto(path, maxBytes, out, error);
}

bool readInputFile(const std::string& path, size_t maxBytes, std::string* out, std::string* error)
{
    return readInto(path, maxBytes, out, error);
}

}  // namespace firmware
