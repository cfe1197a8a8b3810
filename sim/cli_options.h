#pragma once
// Command line of the lidarsim executable.
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_lidar.h"

namespace lidarsim {

struct CliOptions {
    SimConfig config;
    std::string ptyLink;
    bool tcp = false;
    uint16_t tcpPort = 0;
    bool help = false;
    std::string replayPath;  // a raw recording to play instead of the scene
    bool replayLoop = false;
    bool bootloader = false;      // start with a board sitting in its bootloader
    Board bootBoard = Board::Module;
    int bootBaud = 115200;
    // Scale of the unit's boot time (--time-scale; default CLOUDWEND_TIME_SCALE or 1).
    double timeScale = 1.0;
    // --make-image: write a stamped firmware image (firmware_image.h) and exit.
    bool makeImage = false;
    uint16_t imageVersion = 0;  // high byte major, low byte minor
    Board imageBoard = Board::Module;
    bool imageBoardGiven = false;
    std::string imageOut;
};

bool parseCliOptions(int argc, char** argv, CliOptions* out, std::string* error);
const char* cliHelpText();

// An option as the parser knows it: its name and the form of its value (empty for a flag).
struct CliOptionForm {
    std::string name;
    std::string argument;
};
std::vector<CliOptionForm> cliOptionForms();

}  // namespace lidarsim
