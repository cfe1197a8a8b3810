// lidarsim: runs a virtual lidar on a pseudo-terminal and/or a loopback TCP port until
// SIGINT or SIGTERM. Prints "pty LINK DEVICE" and "tcp 127.0.0.1 PORT" lines on stdout once
// it is ready, and takes control lines on stdin (see --help).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "cli_options.h"
#include "timing.h"
#include "firmware_image.h"
#include "virtual_lidar.h"

namespace {

// Runs one control line: the first word picks the action and the rest are its arguments.
void applyControl(lidarsim::VirtualLidar& sim, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    // A copy of the current faults. Each fault branch changes one member and hands the whole set
    // back, so the other faults keep their settings.
    lidarsim::FaultConfig f = sim.config().faults;
    if (word == "unplug") {
        sim.unplug();
    } else if (word == "replug") {
        std::string error;
        if (!sim.replug(&error)) std::cerr << "lidarsim: replug: " << error << "\n";
    } else if (word == "silence") {
        int ms = 0;
        in >> ms;
        sim.silenceFor(ms);
    } else if (word == "health") {
        int status = 0, code = 0;
        in >> status >> code;
        sim.setHealth(static_cast<uint8_t>(status), static_cast<uint16_t>(code));
    } else if (word == "silent") {
        // With no argument the extraction leaves this 1, so a bare "silent" switches the fault on.
        // "silent 0" switches it off, and so does text that is not a number, because a failed
        // parse stores 0.
        int on = 1;
        in >> on;
        f.silent = on != 0;
        sim.setFaults(f);
    } else if (word == "checksum-errors" || word == "noise" || word == "drop") {
        // A missing rate stays 0, which clears that fault. "drop 0.1" changes dropRate alone.
        double rate = 0;
        in >> rate;
        (word == "noise" ? f.noiseRate : word == "drop" ? f.dropRate : f.checksumErrorRate) = rate;
        sim.setFaults(f);
    } else if (word == "malformed") {
        std::string kind;
        in >> kind;
        // Any other word, or none at all, selects None and so ends the fault.
        f.malformed = kind == "type"     ? lidarsim::MalformedReply::WrongType
                      : kind == "length" ? lidarsim::MalformedReply::WrongLength
                                         : lidarsim::MalformedReply::None;
        sim.setFaults(f);
    } else if (word == "console-mute" || word == "toggle-stuck" || word == "entry-without-on") {
        int on = 1;
        in >> on;
        // These switches sit in the console part of the configuration, not in FaultConfig, so the
        // whole configuration is copied, changed and set again.
        lidarsim::SimConfig c = sim.config();
        (word == "console-mute" ? c.console.faults.mute
         : word == "toggle-stuck" ? c.console.faults.toggleStuck
                                  : c.console.faults.entryWithoutOn) = on != 0;
        sim.setConfig(c);
    } else if (word == "status") {
        std::cout << "streaming " << sim.isStreaming() << " plugged " << sim.isPlugged() << " commands "
                  << sim.totalCommandCount() << " packets " << sim.packetsSent() << std::endl;
    } else if (!word.empty()) {
        // Blank lines do not reach this branch and are ignored silently.
        std::cerr << "lidarsim: unknown control line: " << line << "\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    lidarsim::CliOptions options;
    std::string error;
    // Exit status 2 means a bad command line; failures after this point return 1.
    if (!lidarsim::parseCliOptions(argc, argv, &options, &error)) {
        std::cerr << "lidarsim: " << error << "\nTry 'lidarsim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << lidarsim::cliHelpText();
        return 0;
    }
    if (options.makeImage) {
        // The version packs two numbers, the second in the low byte: 0x0105 is passed on as 1 and
        // 5.
        const auto image = lidarsim::makeFirmwareImage(options.imageBoard, options.imageVersion >> 8,
                                                       options.imageVersion & 0xFF);
        if (!lidarsim::writeFirmwareImage(options.imageOut, image, &error)) {
            std::cerr << "lidarsim: " << error << "\n";
            return 1;
        }
        return 0;
    }

    // Signals arrive on a descriptor; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // New threads inherit this mask. A blocked signal stays pending until the descriptor reports
    // it; left unblocked, its default action would end the process before sim.stop() runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    // The unit's boot time follows the process's time scale (virtual_lidar.h).
    lumirak::timing::setScale(options.timeScale);
    lidarsim::VirtualLidar sim(options.config);
    if (!options.replayPath.empty() && !sim.loadReplay(options.replayPath, options.replayLoop, &error)) {
        std::cerr << "lidarsim: " << error << "\n";
        return 1;
    }
    if (!options.ptyLink.empty()) {
        if (!sim.startPty(options.ptyLink, &error)) {
            std::cerr << "lidarsim: " << error << "\n";
            return 1;
        }
        // std::endl flushes, so a controller reading stdout through a pipe gets the line at once.
        std::cout << "pty " << sim.ptyPath() << " " << sim.ptyDevice() << std::endl;
    }
    if (options.tcp) {
        if (!sim.startTcp(options.tcpPort, &error)) {
            std::cerr << "lidarsim: " << error << "\n";
            return 1;
        }
        std::cout << "tcp 127.0.0.1 " << sim.tcpPort() << std::endl;
    }
    if (options.bootloader) {
        sim.enterBootloader(options.bootBoard, options.bootBaud);
        std::cout << "bootloader " << (options.bootBoard == lidarsim::Board::Module ? "module" : "base") << " "
                  << options.bootBaud << std::endl;
    }
    // Printed last: a controller that waits for "ready" has by then received the pty, tcp and
    // bootloader lines.
    std::cout << "model " << lidarsim::modelInfo(sim.config().modelCode).name << " ready" << std::endl;

    bool stdinOpen = true;
    std::string pending;
    for (;;) {
        // poll() skips a negative descriptor. Without the -1, a stdin at end of file would make
        // each poll return at once and the loop would spin.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // A failed call, such as one interrupted by a signal, leaves no usable revents, so the
        // loop starts over with a fresh array.
        if (::poll(fds, 2, -1) < 0) continue;
        // Tested before stdin, so a stop signal wins over control lines waiting at the same
        // moment. The signal itself need not be read, as the loop ends here.
        if (fds[0].revents & POLLIN) break;
        // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and stdin is
        // retired.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdinOpen = false;  // no controller: keep running until a signal
                continue;
            }
            pending.append(buf, static_cast<size_t>(n));
            size_t eol;
            // One read may bring several lines or only part of one. After "sta" nothing runs; once
            // "tus" and a newline follow, "status" is applied. Text without a final newline at end
            // of input is never run.
            while ((eol = pending.find('\n')) != std::string::npos) {
                applyControl(sim, pending.substr(0, eol));
                pending.erase(0, eol + 1);
            }
        }
    }
    // Reached only through a signal; end of input on stdin does not stop the simulator.
    sim.stop();
    return 0;
}
