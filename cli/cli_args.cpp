/*
 * Turns command-line words into named options and switches, converts option texts to numbers,
 * tests output paths and prints messages to stderr. The number parsers write their result only on
 * success, whereas parseArgs fills Args as it goes, so after a failure Args may hold the options
 * read so far. printProgress() and endProgress() share a flag telling whether a terminal line is
 * still open.
 */
#include "cli_args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

bool parseArgs(const std::vector<std::string>& argv, const std::set<std::string>& withValue,
               const std::set<std::string>& switches, Args* out, std::string* error)
{
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.rfind("--", 0) != 0) {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
        std::string name = a.substr(2);
        std::string value;
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // --baud=9600 splits into baud and 9600. A switch with an inline value, such as --help=1,
        // misses this branch and is reported as unknown unless withValue also names it.
        if (switches.count(name) && !inlineValue) {
            out->flags.insert(name);
        } else if (withValue.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= argv.size()) {
                    *error = "--" + name + " needs a value";
                    return false;
                }
                // The next word is taken as it stands, even when it begins with two dashes.
                value = argv[++i];
            }
            out->options[name] = value;
        } else {
            *error = "unknown option --" + name;
            return false;
        }
    }
    return true;
}

bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long* out)
{
    // strtoull would accept a minus sign and wrap the value round, so -1 would become the largest
    // number.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // Without the prefix the base is fixed at 10, so 010 is ten and not octal eight; a bare 0x
    // stops at the x and fails.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || !end || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool parseInt(const std::string& text, long min, long max, long* out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then leaves end on the terminating null, as if
    // everything had been read.
    if (text.empty() || !end || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

bool parseDouble(const std::string& text, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // isfinite turns away inf and nan, which strtod accepts, and numbers too large for a double.
    if (text.empty() || !end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

void printError(const std::string& message) { std::fprintf(stderr, "cloudwend-cli: %s\n", message.c_str()); }

namespace {
bool g_progressShown = false;
}

void printProgress(const std::string& line)
{
    if (isatty(STDERR_FILENO)) {
        // The carriage return goes back to the line's start and the escape sequence clears the
        // rest, so a shorter line leaves no tail of a longer one.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        g_progressShown = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void endProgress()
{
    if (g_progressShown) std::fputc('\n', stderr);
    g_progressShown = false;
}

bool checkOutputPath(const std::string& path, std::string* error)
{
    // Opening is the only reliable test (permissions, read-only mounts, special folders); an
    // existing file is opened without truncating it, a new one is created and removed again.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = path + ": is a directory";
        return false;
    }
    // A device, a FIFO or a socket is no place for an output: a FIFO blocks the writer until
    // someone reads, /dev/zero swallows it, and an output replaced by rename replaces the node.
    if (exists && !S_ISREG(st.st_mode)) {
        *error = path + ": is not a regular file";
        return false;
    }
    if (!exists) {
        const size_t slash = path.find_last_of('/');
        // out.csv gives the current folder, /out.csv gives / and data/out.csv gives data.
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat fs {};
        if (::stat(folder.c_str(), &fs) != 0 || !S_ISDIR(fs.st_mode)) {
            *error = path + ": the folder " + folder + " does not exist";
            return false;
        }
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since stat.
    // O_EXCL fails if the path has appeared meanwhile, so the unlink below follows only a creation
    // made here.
    const int fd = exists ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC)
                          : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    if (!exists) ::unlink(path.c_str());
    return true;
}

}  // namespace cli
