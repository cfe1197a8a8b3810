// lidarsim's command line: the help lists what the parser takes, and values land where they belong.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_options.h"
#include "firmware_image.h"

namespace {

// Builds an argv like the one main gets: program name first, null pointer last and not counted.
// The arguments are taken by value because argv needs writable characters. The pointers are
// collected only after the insert, which may move the strings.
bool parse(std::vector<std::string> args, lidarsim::CliOptions* out, std::string* error)
{
    args.insert(args.begin(), "lidarsim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return lidarsim::parseCliOptions(static_cast<int>(args.size()), argv.data(), out, error);
}

// Option lines of the help: "  --name ARG   text" gives name -> ARG ("" for a flag).
std::map<std::string, std::string> optionsInHelp()
{
    std::map<std::string, std::string> options;
    std::istringstream in(lidarsim::cliHelpText());
    std::string line;
    while (std::getline(in, line)) {
        // Headings and continuation lines do not start with two spaces and two dashes, so they are
        // passed over.
        if (line.rfind("  --", 0) != 0) continue;
        std::istringstream words(line);
        std::string name, argument;
        words >> name;
        const size_t afterName = 2 + name.size();
        // One space after the name means an argument, two or more mean the description follows. In
        // "  --name ARG" the name has 6 characters, so afterName is 8: line[8] is a space and
        // line[9] is 'A', and ARG is read. A flag keeps the empty argument.
        if (line.size() > afterName + 1 && line[afterName] == ' ' && line[afterName + 1] != ' ') words >> argument;
        options[name] = argument;
    }
    return options;
}

TEST(LidarsimOptions, HelpAndParserKnowTheSameOptions)
{
    std::map<std::string, std::string> parsed;
    for (const lidarsim::CliOptionForm& f : lidarsim::cliOptionForms()) parsed[f.name] = f.argument;
    // Comparing whole maps catches an option missing on either side as well as a differing
    // argument name.
    EXPECT_EQ(optionsInHelp(), parsed);

    for (const auto& option : optionsInHelp()) {
        SCOPED_TRACE(option.first);
        lidarsim::CliOptions out;
        std::string error;
        // The option stands last with nothing after it, so one that takes a value must fail while
        // a flag must pass. "--tcp 0" is there because a run without any endpoint is refused
        // anyway.
        const bool ok = parse({"--tcp", "0", option.first}, &out, &error);
        if (option.second.empty()) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, option.first + " needs a value");
        }
    }
}

TEST(LidarsimOptions, RejectsWithTheOptionAndValueNamed)
{
    // The cases with --pty have a valid endpoint, so only the option under test can cause the
    // error. The last case leaves the endpoint out on purpose.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--pty", "/tmp/x", "--frequency", "fast"}, "bad value for --frequency: fast"},
        {{"--pty", "/tmp/x", "--boards", "three"}, "bad value for --boards: three"},
        {{"--pty", "/tmp/x", "--boot-fault", "nack-write=0"}, "bad value for --boot-fault: nack-write=0"},
        {{"--pty", "/tmp/x", "--state-dir", ""}, "bad value for --state-dir: "},
        {{"--pty", "/tmp/x", "--state-dir", "/dev/null"}, "--state-dir /dev/null is not a directory"},
        {{"--pty", "/tmp/x", "--rate-code", "4"}, "bad value for --rate-code: 4"},
        {{"--pty", "/tmp/x", "--entry-at-attempt", "0"}, "bad value for --entry-at-attempt: 0"},
        {{"--pty", "/tmp/x", "--wobble"}, "unknown option --wobble"},
        {{"--model", "K7"}, "give --pty PATH and/or --tcp PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        lidarsim::CliOptions out;
        std::string error;
        EXPECT_FALSE(parse(c.args, &out, &error));
        // The whole text is compared, so the option name and the value as typed must both appear
        // in it.
        EXPECT_EQ(error, c.error);
    }
}

TEST(LidarsimOptions, ValuesLandInTheConfiguration)
{
    lidarsim::CliOptions out;
    std::string error;
    // One long command line sets many options together, which also shows that they do not
    // overwrite each other. -h comes last and does not stop the other values from being stored.
    ASSERT_TRUE(parse({"--tcp", "4100", "--firmware", "3.7", "--health", "2:0x1234", "--frequency", "8.5",
                       "--min-frequency", "4", "--correction-index", "-5", "--pillar", "1,2,3", "--pillar",
                       "4,5,6", "--noise", "0.25", "--drop", "0.5", "--toggle-silent", "2", "--dump-cut", "70",
                       "--cmd-error", "0x39", "--bootloader", "base", "--boot-erase", "0x43", "--boot-fault",
                       "nack-write=3,2", "--boot-fault", "nack-read=4", "--boot-ms", "2500", "--time-scale", "0.2",
                       "--min-range", "100", "--max-range", "9000", "-h"},
                      &out, &error))
        << error;
    const lidarsim::SimConfig& c = out.config;
    EXPECT_TRUE(out.tcp);
    EXPECT_EQ(out.tcpPort, 4100);
    EXPECT_TRUE(out.help);
    // Major version in the high byte, minor in the low byte: 3.7 gives 0x0307.
    EXPECT_EQ(c.firmware, 0x0307);
    // "2:0x1234" is split at the colon into the status and a hexadecimal error code.
    EXPECT_EQ(c.healthStatus, 2);
    EXPECT_EQ(c.healthErrorCode, 0x1234);
    // Frequencies are kept in hundredths of a hertz, so 8.5 becomes 850.
    EXPECT_EQ(c.frequencyCentiHz, 850u);
    EXPECT_EQ(c.minFrequencyCentiHz, 400u);
    EXPECT_EQ(c.console.correctionIndexCw, -5);
    EXPECT_EQ(c.console.correctionIndexCcw, -5);  // one index serves both directions
    ASSERT_EQ(c.scene.pillars.size(), 2u);        // the first --pillar replaces the default ones
    // Index 1 is the second --pillar, "4,5,6", whose third number is the radius.
    EXPECT_EQ(c.scene.pillars[1].radiusMm, 6);
    EXPECT_EQ(c.faults.noiseRate, 0.25);
    EXPECT_EQ(c.faults.dropRate, 0.5);
    // No option above sets this rate. It is compared with a fresh SimConfig, not a number, so the
    // check holds if the default changes.
    EXPECT_EQ(c.faults.checksumErrorRate, lidarsim::SimConfig().faults.checksumErrorRate);
    EXPECT_EQ(c.console.faults.toggleSilent, 2);
    EXPECT_EQ(c.console.faults.dumpCutAt, 70u);
    EXPECT_EQ(c.console.faults.cmdError, std::vector<uint8_t>{0x39});
    EXPECT_TRUE(out.bootloader);
    EXPECT_EQ(out.bootBoard, lidarsim::Board::Base);
    EXPECT_EQ(c.boot.eraseCommand, 0x43);
    // "nack-write=3,2" gives the number 3 and the count 2. The later --boot-fault adds nack-read
    // and leaves these two alone.
    EXPECT_EQ(c.boot.faults.nackWriteNumber, 3);
    EXPECT_EQ(c.boot.faults.nackWriteCount, 2);
    EXPECT_EQ(c.boot.faults.nackReadNumber, 4);
    EXPECT_EQ(c.bootMs, 2500);
    EXPECT_EQ(out.timeScale, 0.2);
    EXPECT_EQ(c.scene.minRangeMm, 100);
    EXPECT_EQ(c.scene.maxRangeMm, 9000);
}

TEST(LidarsimOptions, StreamRateIsItsOwnValue)
{
    lidarsim::CliOptions out;
    std::string error;
    ASSERT_TRUE(parse({"--tcp", "0", "--model", "K8", "--stream-rate", "9600"}, &out, &error)) << error;
    EXPECT_EQ(out.config.streamRate, 9600);
    EXPECT_EQ(out.config.sampleRateCode, 0);  // the reported rate code is not touched
    // 0 is the value when the option is not given, yet it cannot be typed in: the parser refuses
    // it below.
    EXPECT_EQ(lidarsim::SimConfig().streamRate, 0);
    EXPECT_FALSE(parse({"--tcp", "0", "--stream-rate", "0"}, &out, &error));
    EXPECT_EQ(error, "bad value for --stream-rate: 0");
}

}  // namespace

namespace {

// --make-image: a stamped image the boards recognise, for the board named; the stamp reads
// back only from an intact stamp, so flash of any other program keeps --firmware.
TEST(LidarsimOptions, MakeImageWritesAStampedImageOfTheBoardsSize)
{
    lidarsim::CliOptions o;
    std::string error;
    // --make-image needs neither --pty nor --tcp.
    ASSERT_TRUE(parse({"--make-image", "2.41", "--board", "base", "--out", "/tmp/x.bin"}, &o, &error)) << error;
    EXPECT_TRUE(o.makeImage);
    // The minor version is a plain number, not decimal digits: 41 is 0x29, so 2.41 gives 0x0229.
    EXPECT_EQ(o.imageVersion, 0x0229);
    EXPECT_EQ(o.imageBoard, lidarsim::Board::Base);
    EXPECT_EQ(o.imageOut, "/tmp/x.bin");
    // Beyond the cases noted beside them, "2" has no minor version and "middle" is not a board.
    const std::vector<std::vector<std::string>> bad = {
        {"--make-image", "2.41", "--out", "/tmp/x.bin"},       // no board
        {"--make-image", "2.41", "--board", "module"},         // no output
        {"--make-image", "2", "--board", "module", "--out", "/tmp/x"},
        {"--make-image", "2.41", "--board", "middle", "--out", "/tmp/x"},
        {"--pty", "/tmp/p", "--board", "module"},              // --board without --make-image
    };
    for (const auto& args : bad) {
        lidarsim::CliOptions none;
        EXPECT_FALSE(parse(args, &none, &error)) << args[0] << " " << args[1];
    }

    const auto module = lidarsim::makeFirmwareImage(lidarsim::Board::Module, 2, 41);
    const auto base = lidarsim::makeFirmwareImage(lidarsim::Board::Base, 3, 7);
    EXPECT_EQ(module.size(), 65536u);
    EXPECT_EQ(base.size(), 32768u);
    // The version read back has the same layout as the parsed one, so 2 and 41 give 0x0229 again.
    EXPECT_EQ(lidarsim::imageFirmwareVersion(module), 0x0229);
    EXPECT_EQ(lidarsim::imageFirmwareVersion(base), 0x0307);
    // The carried blocks stay erased: the host's copies land there without touching the stamp.
    for (uint32_t at : {0xF000u, 0xF800u}) EXPECT_EQ(module[at], 0xFF);
    for (uint32_t at : {0x7000u, 0x7C00u, 0x7FC0u}) EXPECT_EQ(base[at], 0xFF);
    // Works on a copy with one byte of the stamp changed, so the size and all other bytes still
    // match a good image.
    auto broken = module;
    broken[lidarsim::kImageStampOffset + 9] = 42;  // the check byte no longer fits
    EXPECT_FALSE(lidarsim::imageFirmwareVersion(broken));
    // An image of the right size but filled with one value has no stamp at all, and no version is
    // read from it either.
    EXPECT_FALSE(lidarsim::imageFirmwareVersion(std::vector<uint8_t>(65536, 0x11)));
}

}  // namespace

namespace {

TEST(CliOptionsMotor, MotorOptionsSetTheMotorAndAreBounded)
{
    lidarsim::CliOptions out;
    std::string error;
    ASSERT_TRUE(parse({"--tcp", "0", "--spin-up-ms", "2000", "--step-reply-delay-ms", "150", "--frequency-jitter",
                       "2.5", "--frequency-wobble"},
                      &out, &error))
        << error;
    // These values are stored in the units typed: milliseconds for the two delays, percent for the
    // jitter.
    EXPECT_EQ(out.config.spinUpMs, 2000);
    EXPECT_EQ(out.config.stepReplyDelayMs, 150);
    EXPECT_DOUBLE_EQ(out.config.frequencyJitterPct, 2.5);
    EXPECT_TRUE(out.config.faults.frequencyWobble);
    // Without the options the motor has no spin-up time, reply delay, jitter or wobble, so other
    // tests are not slowed or disturbed by them.
    const lidarsim::SimConfig plain;
    EXPECT_EQ(plain.spinUpMs, 0);
    EXPECT_EQ(plain.stepReplyDelayMs, 0);
    EXPECT_EQ(plain.frequencyJitterPct, 0);
    EXPECT_FALSE(plain.faults.frequencyWobble);
    // Covers negative values, values above the upper limit and text that is not a number. The
    // error must repeat the value exactly as typed.
    for (const auto& bad : std::vector<std::pair<const char*, const char*>>{
             {"--spin-up-ms", "-1"}, {"--spin-up-ms", "60001"}, {"--step-reply-delay-ms", "x"},
             {"--frequency-jitter", "21"}, {"--frequency-jitter", "-1"}}) {
        lidarsim::CliOptions o;
        EXPECT_FALSE(parse({"--tcp", "0", bad.first, bad.second}, &o, &error)) << bad.first << " " << bad.second;
        EXPECT_EQ(error, std::string("bad value for ") + bad.first + ": " + bad.second);
    }
}

}  // namespace
