// cloudwend-cli params: the module's and the base's parameters through the configuration
// console and the base's bootloader: dump, set, backup, restore.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTranslator>
#include <QJsonObject>
#include <QSaveFile>
#include <QFile>
#include <cstdio>

#include "shell/c_numbers.h"
#include "cli_args.h"
#include "cli_device.h"
#include "cli_params.h"
#include "commands.h"
#include "lidar_models.h"

namespace cli {

namespace {

const char* kParamsAbout =
    "Usage: cloudwend-cli params ACTION --port PORT --model NAME [options]\n"
    "  dump [--board module|base] [--json]\n"
    "      module (default): enters the configuration console on the path the model implies,\n"
    "      reads the module's parameter dump, leaves the console (the device restarts into\n"
    "      normal mode, pass-through off) and prints one key and value per line.\n"
    "      base (two-board models): reads the base's configuration page through its bootloader.\n"
    "  set KEY=VALUE... [--key-file F]\n"
    "      writes the writable keys: the module switches Flag_SN_Deal and Flag_GN_Deal, and the\n"
    "      base page values (two-board models). Values are checked against the catalogue first\n"
    "      (decimal within range, or a combo item's index or text); then written, stored and\n"
    "      read back. A base page write keeps a backup of the page (per serial number, in the\n"
    "      upgrade's work folder) until the page was written and read back equal; a run cut\n"
    "      short is completed by the next base write or restore of that unit.\n"
    "  backup --out FILE.json\n"
    "      module and base values with the model, serial number and versions.\n"
    "  restore FILE.json [--dry-run] [--force] [--key-file F]\n"
    "      prints the differences, writes what is writable (the base's serial number only into\n"
    "      a page that lost it, from a backup of the same unit), lists what differs but cannot\n"
    "      be written; a backup of another model needs --force.\n"
    "  restore --from-backup [--key-file F]\n"
    "      completes the unit's unfinished base page write from the page backup it left.\n"
    "Exit 1 when the device fails, answers wrongly or reads back other values, and when a\n"
    "restore leaves differences it could not write; exit 2 for usage errors, unknown or\n"
    "read-only keys, bad values, key files and output paths (nothing is sent then).\n";

const char* kMoreHelp =
    "  --board B       dump: module or base\n"
    "  --json          dump: one JSON object of the items (values as text)\n"
    "  --out FILE      backup: the JSON file to write\n"
    "  --dry-run       restore: only print the differences\n"
    "  --force         restore: accept a backup of another model\n"
    "  --from-backup   restore: complete a cut base page write from its backup\n"
    "  --key-file F    the package key, then the IV (32 hex digits each), for base page\n"
    "                  writes; default: the settings\n";

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    // The unsigned type keeps a byte within 0 to 255; as a negative char it would be widened and
    // print more than four hex digits.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // The escape takes six characters and the terminating zero, which fits in 8.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Prints the pairs in the order given, without sorting or merging. JSON is one object on one line,
// and an empty list gives {}. In text mode both parts go through printable, because they come from
// the device and could carry control characters to the terminal.
void printItems(const std::vector<std::pair<std::string, std::string>>& items, bool json)
{
    if (json) {
        std::printf("{");
        for (size_t i = 0; i < items.size(); ++i)
            std::printf("%s%s: %s", i ? ", " : "", jsonString(items[i].first).c_str(),
                        jsonString(items[i].second).c_str());
        std::printf("}\n");
    } else {
        for (const auto& item : items)
            std::printf("%s %s\n", printable(item.first).c_str(), printable(item.second).c_str());
    }
}

// Splits KEY=VALUE words and FILE names from the options.
void splitPositionals(const std::vector<std::string>& argv, const std::set<std::string>& withValue,
                      std::vector<std::string>* options, std::vector<std::string>* positionals)
{
    // "Flag_SN_Deal=1 --port /dev/ttyUSB0" gives one positional and two options. An option known
    // to take a value pulls the next word along, or that word would be mistaken for a file or an
    // assignment.
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.rfind("--", 0) == 0) {
            options->push_back(a);
            // --out=x.json already carries its value, so the next word is left alone. An option at
            // the end of the line is passed on without a value, and the bounds test keeps the read
            // inside argv.
            if (a.find('=') == std::string::npos && withValue.count(a.substr(2)) && i + 1 < argv.size())
                options->push_back(argv[++i]);
        } else {
            positionals->push_back(a);
        }
    }
}

}  // namespace

// Sorts the words, checks what can be checked without the device, and then runs the action. dump
// is handled here; set, backup and restore go on to runSet, runBackup and runRestore, which open
// their own session. Each refusal in this function returns before a ParamSession is created.
int cmdParams(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        std::fprintf(argv.empty() ? stderr : stdout, "%s%s%s", kParamsAbout, targetOptionsHelp(), kMoreHelp);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    // The combo items' English names (Open, Close, Clockwise, ...) are accepted and shown.
    int qtArgc = 1;
    // A writable array, since Qt takes char** and not const strings. Qt keeps references to the
    // argument count and vector, so these locals must outlive app; being declared before it, they
    // do.
    char qtName[] = "cloudwend-cli";
    char* qtArgv[] = {qtName, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment
    // Declared after app and therefore destroyed before it, which lets the translator unregister
    // while the application object still exists. If the file does not load, the command goes on
    // with the untranslated names.
    QTranslator english;
    if (english.load(QStringLiteral(":/translations/cloudwend_en.qm"))) QCoreApplication::installTranslator(&english);
    const std::string action = argv[0];
    if (action != "dump" && action != "set" && action != "backup" && action != "restore") {
        printError("unknown params action '" + action + "' (known: dump, set, backup, restore)");
        return kExitUsage;
    }
    const std::set<std::string> withValue = {"board", "out", "key-file"};
    std::vector<std::string> options, positionals;
    // Two sets are needed: the split must know all options that take a value, including the device
    // options, while readDeviceCommand is given just the ones this command adds.
    std::set<std::string> allWithValue = withValue;
    allWithValue.insert({"port", "model", "baud"});  // the device options
    splitPositionals(std::vector<std::string>(argv.begin() + 1, argv.end()), allWithValue, &options, &positionals);
    Args args;
    DeviceTarget target;
    // Receives the options without the positionals, which are kept aside for the action to judge.
    // As in the other device commands, zero or more is an exit code to return.
    const int done = readDeviceCommand(options, withValue, {"json", "dry-run", "force", "from-backup"}, kParamsAbout, kMoreHelp,
                                       &args, &target);
    if (done >= 0) return done;
    // The base's bootloader needs a serial line (even parity); the console also works over TCP.
    const bool baseOverNetwork = target.network && cloudwend::params::hasBasePage(target.model);
    // set is missing here because it may name module keys alone, which work over the network;
    // runSet refuses base keys one by one. backup is refused as a whole, since it reads the base
    // page of a two-board model too.
    if (baseOverNetwork && (action == "backup" || action == "restore" || args.value("board") == "base")) {
        printError("the base's bootloader needs a serial line, not " + target.port);
        return kExitUsage;
    }

    // The key is checked before the device is touched.
    firmware::PackageKey key;
    // Without the option the key stays unset, which baseWriteReady takes as the sign to use the
    // settings.
    if (args.has("key-file")) {
        std::string error;
        if (!firmware::readKeyFile(args.value("key-file"), &key, &error)) {
            printError(error + "; nothing sent");
            return kExitUsage;
        }
    }
    if (args.has("from-backup") && action != "restore") {
        printError("--from-backup belongs to restore");
        return kExitUsage;
    }

    if (action == "dump") {
        if (!positionals.empty()) {
            printError("unexpected argument '" + positionals[0] + "'");
            return kExitUsage;
        }
        // Without --board the module is read.
        const std::string board = args.value("board", "module");
        if (board != "module" && board != "base") {
            printError("--board must be module or base, not '" + board + "'");
            return kExitUsage;
        }
        // Separate from the network test above: a single-board model has no base page on a serial
        // line either.
        if (board == "base" && !cloudwend::params::hasBasePage(target.model)) {
            printError("model " + target.model.toStdString() + " has no base configuration page (single board)");
            return kExitUsage;
        }
        ParamSession session(target);
        if (!session.start()) return kExitDevice;
        std::vector<std::pair<std::string, std::string>> items;
        std::string error;
        const bool ok = board == "module" ? session.readModule(&items, &error) : session.readBase(&items, &error);
        // Closed before the result is looked at, so a failed read also ends the session before the
        // error is printed.
        session.close();
        if (!ok) {
            printError(error);
            return kExitDevice;
        }
        printItems(items, args.has("json"));
        return kExitOk;
    }
    if (action == "set") return runSet(target, positionals, key);
    if (action == "backup") {
        if (!positionals.empty() || !args.has("out")) {
            // A stray word is reported ahead of a missing --out.
            printError(positionals.empty() ? "--out FILE.json is required" : "unexpected argument '" + positionals[0] + "'");
            return kExitUsage;
        }
        return runBackup(target, args.value("out"));
    }
    if (args.has("from-backup")) {
        // The page to write comes from the unit's own page backup, so a file would be ignored, and
        // this path has no listing of differences that --dry-run could stop after.
        if (!positionals.empty() || args.has("dry-run")) {
            printError("restore --from-backup takes no file and no --dry-run");
            return kExitUsage;
        }
        // The empty path and the two false values are not used: with fromBackup true, runRestore
        // branches off before it looks at them.
        return runRestore(target, std::string(), false, false, true, key);
    }
    // Exactly one file: none leaves nothing to compare with, and several would leave open which
    // one applies.
    if (positionals.size() != 1) {
        printError("restore takes one backup file");
        return kExitUsage;
    }
    return runRestore(target, positionals[0], args.has("dry-run"), args.has("force"), false, key);
}

}  // namespace cli
