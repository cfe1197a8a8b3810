/*
 * Holds the one list of commands as data and answers two needs from it: looking a command up by
 * name and composing the help text. main passes the first argument to findCommand() and runs the
 * handler of the entry it gets back. An entry added to the table therefore reaches dispatch and
 * help together.
 */
#include "commands.h"

namespace cli {

const std::vector<Command>& commandTable()
{
    // Built on the first call and kept until the process ends, so pointers into it stay valid. The
    // order here is the order of the help.
    static const std::vector<Command> table = {
        {"ports", "list the serial ports present, with USB vendor and product ids", cmdPorts},
        {"info", "identify a lidar: model, firmware, hardware, serial, health, frequency, rate, direction", cmdInfo},
        {"scan", "take whole revolutions and write them as .txt, .xlsx or .csv", cmdScan},
        {"record", "record the raw stream while scanning into a .lrec file, or the revolutions into a .mcap", cmdRecord},
        {"stream", "serve the revolutions live over the Foxglove WebSocket protocol (/scan, /lidar/status)", cmdStream},
        {"convert", "turn a raw recording (.lrec) into an MCAP file (.mcap)", cmdConvert},
        {"doctor", "say why a lidar does not connect: port, permission, other programs, baud rate, layout", cmdDoctor},
        {"calibrate", "zero correction: show it, measure the front wall, set and store it", cmdCalibrate},
        {"params", "module and base parameters: dump, set, backup, restore", cmdParams},
        {"settings", "set the settings password (read from standard input)", cmdSettings},
        {"package", "look into a firmware package (info) or make one from an image (seal)", cmdPackage},
        {"bootloader", "info|read|write|erase|go on a board sitting in its STM32 bootloader", cmdBootloader},
        {"update", "check the update server, verify and install a newer viewer", cmdUpdate},
        {"upgrade", "install firmware packages on a lidar (module, base or both), verified", cmdUpgrade},
        {"voltage", "standby and load supply voltage through the configuration console", cmdVoltage},
    };
    return table;
}

// Matches the whole name, case included: "Scan" or "sca" finds nothing and gives null.
const Command* findCommand(const std::string& name)
{
    for (const Command& c : commandTable())
        if (name == c.name) return &c;
    return nullptr;
}

std::string toolUsage()
{
    std::string text =
        "Usage: cloudwend-cli COMMAND [options]   (cloudwend-cli COMMAND --help for details)\n"
        "Commands:\n";
    // Summaries line up only for names of at most 8 characters: "ports" gets 8 + 1 - 5 = 4 spaces,
    // while "calibrate" with 9 gets 2 and its summary starts two columns further right.
    constexpr size_t kNameColumn = 8;
    for (const Command& c : commandTable()) {
        const std::string name = c.name;
        // Names up to the column's width are padded to it; a longer one keeps two spaces.
        const size_t gap = name.size() <= kNameColumn ? kNameColumn + 1 - name.size() : 2;
        text += "  " + name + std::string(gap, ' ') + c.summary + "\n";
    }
    text += "Exit codes: 0 success, 1 the device failed or answered wrongly, 2 usage error.\n";
    return text;
}

}  // namespace cli
