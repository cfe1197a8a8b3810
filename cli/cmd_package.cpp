// cloudwend-cli package info|seal: look into a firmware package, or make one from an image.
#include <cstdio>
#include <sstream>

#include "cli_args.h"
#include "commands.h"
#include "firmware/firmware_package.h"
#include "firmware/input_file.h"
#include "shell/firmware_settings.h"

namespace cli {

namespace {

const char* kPackageUsage =
    "Usage: cloudwend-cli package info FILE [--key-file F]\n"
    "       cloudwend-cli package seal --image IMG --words W1,W2,W3 --out FILE [--key-file F]\n"
    "info prints the name fields, versions, sizes, trailer words and whether the checksum is\n"
    "good (exit 1 when it is not). seal encrypts an image (a multiple of 16 bytes) and appends\n"
    "its trailer. The key comes from --key-file (the key, then the IV, 32 hex digits each on\n"
    "its own line) or from the settings firmware/packageKey and firmware/packageIv.\n";

// Fills the key from --key-file when that option is present, otherwise from the settings. A key
// file that cannot be read is an error and does not fall back to the settings, so a package is not
// opened or sealed with another key than the one named. The reason is printed here, so callers
// just return.
bool loadKey(const Args& args, firmware::PackageKey* key)
{
    std::string error;
    if (args.has("key-file")) {
        if (!firmware::readKeyFile(args.value("key-file"), key, &error)) {
            printError(error);
            return false;
        }
        return true;
    }
    if (!cloudwend::loadPackageKeyFromSettings(key)) {
        printError(firmware::missingKeyMessage());
        return false;
    }
    return true;
}

// The limit handed to parseUnsigned is the largest 32-bit value, so the cast drops no bits:
// 0xFFFFFFFF passes and 0x100000000 is refused. On failure *out is left as it was.
bool parseWord(const std::string& text, uint32_t* out)
{
    unsigned long long v = 0;
    if (!parseUnsigned(text, 0xFFFFFFFFull, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Prints what the file name says, then what the opened package says. The two are independent: a
// name outside the grammar is noted and the package is still opened.
int packageInfo(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help") {
        // Usage shown for a missing argument is an error and goes to stderr with the usage exit
        // code; asked for with --help, it goes to stdout with success.
        std::fputs(kPackageUsage, argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    const std::string path = argv[0];
    Args args;
    std::string error;
    if (!parseArgs(std::vector<std::string>(argv.begin() + 1, argv.end()), {"key-file"}, {}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    firmware::PackageKey key;
    // A bad key file is the caller's mistake and gives the usage code; a key missing from the
    // settings gives the other failure code.
    if (!loadKey(args, &key)) return args.has("key-file") ? kExitUsage : kExitDevice;
    // Takes the part after the last slash, since the grammar covers the bare name: /tmp/x.lumirak
    // gives x.lumirak, and a path without a slash is used whole.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto parsed = firmware::parsePackageName(name);
    std::printf("file: %s\n", path.c_str());
    if (parsed) {
        std::printf("model: %s\npart: %c (%s)\nhardware: %02d\nfirmware: V%02d R%02d (%s)\n", parsed->model.c_str(),
                    parsed->part, parsed->part == 'M' ? "module" : "base", parsed->hardware, parsed->major,
                    parsed->minor, firmware::versionLabel(parsed->major, parsed->minor).c_str());
        if (parsed->dated) std::printf("date: %04d-%02d-%02d\n", parsed->year, parsed->month, parsed->day);
        std::printf("build: %d\n", parsed->digit);
    } else {
        std::printf("name: outside the package name grammar (MODEL-M|P-HxxVxxRxx[-Tyyyymmdd]-D.lumirak)\n");
    }
    const firmware::OpenedPackage p = firmware::openPackage(path, key);
    // A checksum mismatch is let through on purpose: the trailer and both checksums are still
    // worth printing, and the failure is reported at the end. With other errors the fields below
    // are not printed.
    if (p.error != firmware::PackageError::None && p.error != firmware::PackageError::CrcMismatch) {
        printError(p.message);
        return kExitDevice;
    }
    std::printf("file size: %zu\nimage size: %zu\n", p.fileSize, p.image.size());
    std::printf("checksum: 0x%08X (computed 0x%08X)\n", p.trailer.crc, p.computedCrc);
    std::printf("word 1: 0x%08X\nword 2: 0x%08X\nword 3: 0x%08X\nerase all: %s\n", p.trailer.word1, p.trailer.word2,
                p.trailer.word3, p.trailer.eraseAll() ? "yes" : "no");
    if (parsed) {
        // The minimum depends on the board letter and the erase-all setting, so it needs a parsed
        // name. The note is advice and does not change the exit code.
        const size_t minimum = firmware::minImageBytes(parsed->part, p.trailer.eraseAll());
        if (p.image.size() < minimum)
            std::printf("size note: shorter than the %zu bytes a %s image needs\n", minimum,
                        parsed->part == 'P' ? "base" : "module");
    }
    std::printf("crc: %s\n", p.ok() ? "good" : "bad");
    if (!p.ok()) {
        printError(p.message);
        return kExitDevice;
    }
    return kExitOk;
}

// Checks the options, the words and the output path before it loads the key and the image, so a
// typing mistake is reported before files are read or written.
int packageSeal(const std::vector<std::string>& argv)
{
    Args args;
    std::string error;
    if (!parseArgs(argv, {"image", "words", "out", "key-file"}, {"help"}, &args, &error)) {
        printError(error);
        return kExitUsage;
    }
    if (args.has("help")) {
        std::fputs(kPackageUsage, stdout);
        return kExitOk;
    }
    if (!args.has("image") || !args.has("words") || !args.has("out")) {
        printError("package seal needs --image, --words and --out");
        return kExitUsage;
    }
    // Left uninitialised: the elements are used after the count of 3 below has shown that all
    // three were parsed.
    uint32_t w[3];
    std::stringstream in(args.value("words"));
    std::string item;
    int count = 0;
    // Counts the parsed words. 0,0,0x01000000 ends with count 3; 1,2 ends with 2; a fourth word or
    // one that does not parse sets -1. The count is tested before parseWord, which keeps a fourth
    // word from being written past the end of w.
    while (std::getline(in, item, ',')) {
        if (count >= 3 || !parseWord(item, &w[count])) {
            count = -1;
            break;
        }
        ++count;
    }
    if (count != 3) {
        printError("--words takes three 32-bit numbers, e.g. 0,0,0x01000000");
        return kExitUsage;
    }
    if (!checkOutputPath(args.value("out"), &error)) {
        printError(error);
        return kExitUsage;
    }
    firmware::PackageKey key;
    if (!loadKey(args, &key)) return args.has("key-file") ? kExitUsage : kExitDevice;
    std::vector<uint8_t> image;
    // The size limit bounds how much is read into memory when a wrong file is named.
    if (!firmware::readInputFile(args.value("image"), firmware::kMaxImageFileBytes, &image, &error)) {
        printError(error);
        return kExitDevice;
    }
    if (!firmware::sealPackage(image, w[0], w[1], w[2], key, args.value("out"), &error)) {
        printError(error);
        return kExitDevice;
    }
    std::printf("sealed %zu bytes into %s (crc 0x%08X)\n", image.size(), args.value("out").c_str(),
                firmware::packageCrc32(image.data(), image.size()));
    return kExitOk;
}

}  // namespace

// Picks the action from the first word and hands on the remaining words, so packageInfo finds FILE
// at index 0 and "package info" alone reaches its empty-argument case.
int cmdPackage(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0] == "--help" || argv[0] == "-h") {
        std::fputs(kPackageUsage, argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOk;
    }
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (argv[0] == "info") return packageInfo(rest);
    if (argv[0] == "seal") return packageSeal(rest);
    printError("unknown package command '" + argv[0] + "'");
    return kExitUsage;
}

}  // namespace cli
