// cloudwend-cli settings set-password: a new settings password from standard input.
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <QString>

#include "cli_args.h"
#include "commands.h"
#include "shell/settings_password.h"

namespace cli {

namespace {

const char* kSettingsAbout =
    "Usage: cloudwend-cli settings set-password\n"
    "Reads a new password for the settings dialog's locked tabs from standard input (the\n"
    "first line; asked twice with echo off on a terminal) and stores its salted hash in the\n"
    "user's settings. Letter case is ignored when the password is checked.\n"
    "A password needs at least one character that is not a space.\n"
    "Exit 2 when the password is empty or only spaces or the two entries differ, 1 when it\n"
    "cannot be stored.\n";

// One line from stdin without its line end; echo is off when stdin is a terminal.
bool readSecretLine(const char* prompt, std::string* line)
{
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    termios saved {};
    if (tty) {
        // Prompts go to stderr, which leaves stdout to the result; piped input gets no prompt at
        // all.
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Only the echo is turned off: line editing and Ctrl+C go on working. TCSAFLUSH also
            // drops anything typed before the prompt.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *line));
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor is still on the prompt's line.
        std::fputs("\n", stderr);
    }
    // Input piped with CRLF line ends would otherwise store the carriage return as part of the
    // password.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // An empty line is still a successful read and gives an empty string, so callers have to test
    // for that themselves.
    return ok || !line->empty();
}

}  // namespace

int cmdSettings(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        // The same text serves as an error without arguments (stderr, usage code) and as the
        // answer to a help request (stdout, success).
        std::fputs(kSettingsAbout, argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    // argv has at least one element here, thanks to the check above. A password given as an
    // argument is turned down, since process lists and shell histories show arguments.
    if (argv[0] != "set-password" || argv.size() != 1) {
        printError(argv[0] == "set-password" ? "set-password takes no arguments (the password comes on stdin)"
                                             : "unknown settings action '" + argv[0] + "' (known: set-password)");
        return kExitUsage;
    }
    std::string first;
    if (!readSecretLine("New settings password: ", &first) || first.empty()) {
        printError("no password on standard input; nothing changed");
        return kExitUsage;
    }
    // Checked before the repeat, so an unacceptable password is turned down after one entry.
    if (!cloudwend::isAcceptableSettingsPassword(QString::fromStdString(first))) {
        first.assign(first.size(), '\0');
        printError("the password needs at least one character that is not a space; nothing changed");
        return kExitUsage;
    }
    // Piped input supplies a single line, so only a terminal is asked again.
    if (::isatty(STDIN_FILENO)) {
        std::string again;
        // The result can be ignored: at end of input again stays empty, and as first is not empty
        // here, that counts as a difference. The comparison is exact, letter case included.
        readSecretLine("Repeat the password: ", &again);
        if (again != first) {
            printError("the two entries differ; nothing changed");
            return kExitUsage;
        }
    }
    QString error;
    const bool stored = cloudwend::storeSettingsPassword(QString::fromStdString(first), &error);
    first.assign(first.size(), '\0');
    // No device is involved; its exit code is reused for a failed store, which keeps the usage
    // code for input the user can correct.
    if (!stored) {
        printError(error.toStdString());
        return kExitDevice;
    }
    std::fputs("settings password stored\n", stdout);
    return kExitOk;
}

}  // namespace cli
