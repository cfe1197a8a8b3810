/*
 * Answers questions about a serial port from the system's own records: errno values, the /proc
 * tree and the user and group databases. Port paths are resolved to the real node before they are
 * compared, so a symlink and its target count as the same device. The lookups keep no state
 * between calls. A directory, link or database entry that cannot be read adds nothing to the
 * answer, which then stays empty or at its defaults.
 */
#include "doctor/port_diagnostics.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cloudwend {
namespace port_diagnostics {
namespace {

std::string realPath(const std::string& path)
{
    // A path that does not resolve comes back unchanged, so a missing port is still compared by
    // the name it was given.
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string readLink(const std::string& path)
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so one byte fewer is requested and the string is built
    // from the returned length.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool isNumber(const char* s)
{
    // Without this an empty string would pass, and "/dev/pts/" would count as pty 0.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The pty index N of "/dev/pts/N", or -1.
int ptsIndex(const std::string& device)
{
    const std::string prefix = "/dev/pts/";
    // "/dev/pts/7" gives 7; "/dev/ttyUSB0" and "/dev/pts/ptmx" give -1.
    if (device.compare(0, prefix.size(), prefix) != 0 || !isNumber(device.c_str() + prefix.size())) return -1;
    return std::atoi(device.c_str() + prefix.size());
}

// True when the process holds the master of pty `index` (fdinfo of /dev/ptmx names it).
bool holdsPtyMaster(const std::string& procDir, int index)
{
    // The fd link of a master reads the same for each pty, so it only picks the candidates; the
    // tty-index in fdinfo tells which pty it is.
    DIR* dir = ::opendir((procDir + "/fd").c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (!isNumber(e->d_name)) continue;
        const std::string target = readLink(procDir + "/fd/" + e->d_name);
        if (target != "/dev/ptmx" && target != "/dev/pts/ptmx") continue;
        std::ifstream info(procDir + "/fdinfo/" + e->d_name);
        std::string key;
        int value = -1;
        // Reads word by word: other labels and their values pass as keys, and a number is parsed
        // only right after "tty-index:".
        while (info >> key) {
            if (key == "tty-index:" && info >> value && value == index) {
                found = true;
                break;
            }
        }
        if (found) break;
    }
    ::closedir(dir);
    return found;
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string commandLine(const std::string& procDir)
{
    std::ifstream in(procDir + "/cmdline", std::ios::binary);
    // Arguments in cmdline end with a zero byte. The trailing ones are dropped before the rest
    // become spaces, so "a\0-b\0" gives "a -b" with no space at the end.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!all.empty() && all.back() == '\0') all.pop_back();
    for (char& c : all)
        if (c == '\0') c = ' ';
    return all;
}

}  // namespace

std::string openErrorCause(int err)
{
    switch (err) {
    case ENOENT:
        return "no such device: the adapter is not plugged in, or the name is wrong";
    case ENODEV:
    case ENXIO:
        return "the device is gone or not ready: unplug the adapter and plug it in again";
    case EACCES:
    case EPERM:
        return "permission denied: the user may not use serial ports";
    case EBUSY:
        return "the port is busy: another program holds it";
    case ENOTTY:
        return "not a serial device";
    case EIO:
        return "input/output error: the adapter does not respond";
    case EISDIR:
        return "a folder, not a device";
    default:
        return std::strerror(err);
    }
}

// Walks the numeric entries of /proc and compares the link of each open descriptor with the
// resolved device, stopping at a process's first match.
std::vector<Holder> findPortHolders(const std::string& port, SelfHolder selfHolder)
{
    std::vector<Holder> holders;
    const std::string device = realPath(port);
    // Stays -1 for a real serial port, which skips the pty master test below.
    const int ptyIndex = ptsIndex(device);
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (dirent* p = ::readdir(proc)) {
        if (!isNumber(p->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(p->d_name));
        if (pid == self && selfHolder == SelfHolder::Skip) continue;
        const std::string procDir = std::string("/proc/") + p->d_name;
        DIR* fds = ::opendir((procDir + "/fd").c_str());
        if (!fds) continue;  // another user's process, or gone
        bool holds = false;
        while (dirent* f = ::readdir(fds)) {
            if (isNumber(f->d_name) && readLink(procDir + "/fd/" + f->d_name) == device) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        // For port /dev/pts/7, a process that has it open and also holds the master with index 7
        // is left out; one with just the slave side is listed.
        if (!holds || (ptyIndex >= 0 && holdsPtyMaster(procDir, ptyIndex))) continue;
        Holder h;
        h.pid = pid;
        // The process may have ended by now; the name is then empty and describeHolders prints
        // "?".
        h.name = firstLine(procDir + "/comm");
        h.command = commandLine(procDir);
        holders.push_back(h);
    }
    ::closedir(proc);
    return holders;
}

std::string describeHolders(const std::vector<Holder>& holders)
{
    std::ostringstream out;
    for (size_t i = 0; i < holders.size(); ++i)
        out << (i ? ", " : "") << (holders[i].name.empty() ? "?" : holders[i].name) << " (pid " << holders[i].pid << ")";
    return out.str();
}

// Fills two separate answers: configured comes from the databases, active from the running
// process. Configured without active means that this process does not carry the membership yet.
GroupMembership serialGroupMembership()
{
    GroupMembership m;
    // The name is copied into m.user because getpwnam below may reuse the record returned here.
    if (const passwd* pw = ::getpwuid(::geteuid())) m.user = pw->pw_name;
    const group* gr = ::getgrnam(kSerialGroup);
    if (!gr) return m;
    m.groupExists = true;
    const gid_t gid = gr->gr_gid;
    for (char** member = gr->gr_mem; member && *member; ++member)
        if (m.user == *member) m.configured = true;
    // A user's primary group is stored in the passwd entry and need not appear in the group's
    // member list.
    if (const passwd* pw = ::getpwnam(m.user.c_str()))
        if (pw->pw_gid == gid) m.configured = true;
    // getgroups may leave out the effective group, so it is tested on its own.
    if (::getegid() == gid) m.active = true;
    // A size of 0 asks for the count only. If the second call fails it returns -1 and the loop
    // does not run.
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(n));
        const int got = ::getgroups(n, groups.data());
        for (int i = 0; i < got; ++i)
            if (groups[static_cast<size_t>(i)] == gid) m.active = true;
    }
    return m;
}

std::string addToGroupCommand(const std::string& user)
{
    // The -a appends; -G alone would replace the user's other supplementary groups. An unknown
    // user leaves $USER for the shell to fill in.
    return std::string("sudo usermod -aG ") + kSerialGroup + " " + (user.empty() ? "$USER" : user);
}

std::string stableNameFor(const std::string& port, const std::string& byIdDir)
{
    const std::string device = realPath(port);
    DIR* dir = ::opendir(byIdDir.c_str());
    if (!dir) return std::string();
    std::string found;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = byIdDir + "/" + e->d_name;
        // Both sides are resolved, but the link itself is returned. With several links to one
        // device, directory order decides.
        if (realPath(link) == device) {
            found = link;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace port_diagnostics
}  // namespace cloudwend
