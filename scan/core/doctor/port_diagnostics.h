#pragma once
// Small facts about a serial device node, for telling a user why a port will not open:
// the cause of an open() errno in plain words, which processes hold the node (through
// /proc), and whether the user is in the group that owns serial ports. No Qt, no device
// traffic; the connection doctor and the viewer's connection messages share them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace cloudwend {
namespace port_diagnostics {

// The group that owns serial device nodes on Debian.
constexpr const char* kSerialGroup = "dialout";

// Why open() of a serial port failed, in words a user can act on, for the errno values
// an open can give ("no such device: is it plugged in?" and so on); the system's text
// for anything else.
std::string openErrorCause(int err);

struct Holder {
    pid_t pid = 0;
    std::string name;     // /proc/PID/comm
    std::string command;  // /proc/PID/cmdline with spaces, may be empty
};

// Whether this process is listed when it holds the node itself: the doctor opens ports
// of its own and skips itself; the viewer's connection message names every holder.
enum class SelfHolder { Skip, List };

// Processes with the device node open. `port` may be a symlink (a /dev/serial/by-id
// name); it is resolved first. A process that also holds the master side of the same
// pseudo-terminal is the device end of the line (the virtual lidar), not a competitor,
// and is not listed. Processes whose /proc entries this user cannot read are not seen.
std::vector<Holder> findPortHolders(const std::string& port, SelfHolder self = SelfHolder::Skip);
// "lidarsim (pid 4242)", several joined by ", ".
std::string describeHolders(const std::vector<Holder>& holders);

struct GroupMembership {
    bool groupExists = false;
    bool active = false;      // this process runs with the group (as a primary or supplementary group)
    bool configured = false;  // the group database lists the user (then a new login activates it)
    std::string user;
};
GroupMembership serialGroupMembership();
// The command that adds the user to the group.
std::string addToGroupCommand(const std::string& user);

// The /dev/serial/by-id/ name that points at the same device as `port`; empty when none.
std::string stableNameFor(const std::string& port, const std::string& byIdDir = "/dev/serial/by-id");

}  // namespace port_diagnostics
}  // namespace cloudwend
