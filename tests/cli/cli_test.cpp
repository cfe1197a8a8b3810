// cloudwend-cli as a user runs it, against the virtual lidar over a pty and over TCP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "strict_sim.h"
#include "temp_files.h"
#include "virtual_lidar.h"

namespace {

struct CliRun {
    // Stays -1 when the shell was ended by a signal, a value none of the tests expects.
    int code = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

std::string tempDir() { return testing_support::tempDir("cloudwend-cli"); }
using testing_support::slurp;

// Runs the tool through the shell and waits for it to end. The arguments are pasted in unquoted,
// so one string can hold several options, and a path in it must hold no spaces or shell
// characters.
CliRun run(const std::string& args)
{
    // Asked for once per process. Each call overwrites the same two files, so they are read back
    // before the next command starts.
    static const std::string dir = tempDir();
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system((std::string(CLOUDWEND_CLI) + " " + args + " >" + out + " 2>" + err).c_str());
    CliRun r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // std::system returns a wait status, not an exit code: exit code 2 has to be unpacked with
    // WEXITSTATUS, which is valid only after WIFEXITED.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// Counts newlines, so text after the last one is not counted: "a\nb" gives 1.
size_t lines(const std::string& s)
{
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

enum class Link { Pty, Tcp };

// Runs each TEST_P once per link. A fresh fixture, and so a fresh simulator, is built for every
// run: faults and settings of one test do not reach the next. The tests hand the tool nothing but
// the port string and need not know which link is behind it.
class CliAgainstSim : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        dir = tempDir();
        std::string error;
        if (GetParam() == Link::Pty) {
            // A fatal failure in SetUp keeps the test body from running, so no test goes on with
            // an unset port.
            ASSERT_TRUE(sim.startPty(dir + "/lidar", &error)) << error;
            port = dir + "/lidar";
        } else {
            // Port 0 leaves the choice of a free port to the system, so the number can be read
            // back only after the start.
            ASSERT_TRUE(sim.startTcp(0, &error)) << error;
            port = "127.0.0.1:" + std::to_string(sim.tcpPort());
        }
    }
    lidarsim::VirtualLidar sim{testing_support::simConfig({})};
    std::string dir;
    std::string port;
};

}  // namespace

TEST(Cli, HelpAndUsageErrors)
{
    // Help that was asked for is a success: exit 0 and the text on stdout. The usage errors below
    // exit with 2 and write to stderr.
    for (const char* cmd : {"--help", "ports --help", "info --help", "scan --help", "record --help", "doctor --help",
                            "params --help", "params dump --help"}) {
        const CliRun r = run(cmd);
        EXPECT_EQ(r.code, 0) << cmd;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd;
    }
    struct Case {
        const char* args;
        const char* says;
    };
    // Rows that need a port name /dev/null, so that each fails for the option it is about and not
    // for a missing --port. For example, the K7 row with --bogus has a port and a model and can
    // only fail on the unknown option.
    const Case usage[] = {
        {"", "Usage"},
        {"frobnicate", "unknown command"},
        {"info --model K7", "--port is required"},
        {"info --port /dev/null", "--model is required"},
        {"info --port /dev/null --model Q99", "unknown model 'Q99'"},
        {"info --port /dev/null --model K7 --bogus", "unknown option --bogus"},
        {"scan --port /dev/null --model K7 --out x.pdf", "must end in .txt, .xlsx or .csv"},
        {"scan --port /dev/null --model K7 --out x.csv --revolutions 0", "--revolutions"},
        {"record --port /dev/null --model K7 --out x.lrec", "--seconds"},
        {"params", "Usage"},
        {"params load --port /dev/null --model K7", "unknown params action 'load'"},
        {"params dump --model K7", "--port is required"},
    };
    for (const auto& c : usage) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    // Checks the exit code alone, since the ports listed depend on the machine.
    EXPECT_EQ(run("ports").code, 0);
}

// Every command that can ask a question takes --yes and says so in its usage.
TEST(Cli, CommandsThatAskTakeYes)
{
    // Asks for --help only, so none of these commands starts its work or waits for an answer.
    for (const char* command : {"upgrade", "calibrate", "update"}) {
        const CliRun r = run(std::string(command) + " --help");
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find("[--yes]"), std::string::npos) << command << ": " << r.out;
    }
}

TEST(Cli, PortWithoutADeviceFailsWithTheReason)
{
    const CliRun r = run("info --port /tmp/cloudwend-no-such-port --model K7");
    // Exit 1 stands for a well-formed command that failed on the device, against 2 for wrong
    // arguments.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot open /tmp/cloudwend-no-such-port"), std::string::npos) << r.err;
    // The system's own text for ENOENT has to reach the user along with the path.
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    const CliRun s = run("scan --port /tmp/cloudwend-no-such-port --model K7 --out /tmp/x.csv");
    EXPECT_EQ(s.code, 1);
}

TEST(Cli, AddressesFollowTheDriversRule)
{
    // The exit code tells how the name was taken: 1 means it was accepted as a device and failed
    // to open, 2 means it was refused as an argument.
    struct Case {
        const char* port;
        int code;
        const char* says;
    } cases[] = {
        // A by-path device name holds ':' and dotted digits but is no address.
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0", 1,
         "cannot open /dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"},
        {":8000", 2, "names no device and no address"},
        {"127.0.0.1:70000", 2, "from 1 to 65535"},
        {"127.0.0.1:65536", 2, "from 1 to 65535"},
        {"127.0.0.1:0", 2, "from 1 to 65535"},
        {"127.0.0.1:", 2, "from 1 to 65535"},
        {"127.0.0.1:80x", 2, "from 1 to 65535"},
        {"127.0.0.1 --baud 65536", 2, "from 1 to 65535"},
        {"127.0.0.1 --baud 0", 2, "from 1 to 65535"},
        {"/tmp/cloudwend-no-such-port --baud 4000001", 2, "--baud"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(std::string("info --model K7 --port ") + c.port);
        EXPECT_EQ(r.code, c.code) << c.port << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.port << ": " << r.err;
    }
}

TEST(Cli, OutputPathIsCheckedBeforeTheDevice)
{
    // The port does not exist: a bad output path must be reported first, with exit 2.
    const std::string dir = tempDir();
    // The spaces at both ends let a command name and the next option be joined to it directly.
    const std::string port = " --port /tmp/cloudwend-no-such-port --model K7 ";
    // The first row needs a directory whose name ends in .txt: it gets past the check of the
    // ending and fails for being a directory, while plain dir fails a scan on the ending already.
    // A recording to plain dir is refused as a directory. The /proc row checks only the path and
    // the colon and leaves the system's reason open.
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"scan" + port + "--out " + dir + ".txt/", "is a directory"},
        {"scan" + port + "--out " + dir, "must end in"},
        {"scan" + port + "--out " + dir + "/missing/x.csv", "does not exist"},
        {"scan" + port + "--out /proc/cloudwend-x.txt", "/proc/cloudwend-x.txt: "},
        {"record" + port + "--seconds 1 --out " + dir + "/missing/x.lrec", "does not exist"},
        {"record" + port + "--seconds 1 --out " + dir, "is a directory"},
    };
    ::mkdir((dir + ".txt").c_str(), 0700);
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        // Exit 2 alone does not show the order; the absent port message shows that the run ended
        // before the device was tried.
        EXPECT_EQ(r.err.find("cannot open /tmp/cloudwend-no-such-port"), std::string::npos) << r.err;
    }
    // A writable place passes the check and leaves nothing behind.
    const CliRun ok = run("scan" + port + "--out " + dir + "/fresh.csv");
    // Exit 1 with the port message means the output check was passed and the next step failed.
    EXPECT_EQ(ok.code, 1);
    EXPECT_NE(ok.err.find("cannot open /tmp/cloudwend-no-such-port"), std::string::npos) << ok.err;
    // access with F_OK returns 0 for an existing file, so any other value means that no empty
    // fresh.csv remains.
    EXPECT_NE(::access((dir + "/fresh.csv").c_str(), F_OK), 0);
}

TEST_P(CliAgainstSim, InfoAsTextAndJson)
{
    CliRun r = run("info --port " + port + " --model K7");
    // Fatal, because the text checks say nothing useful once the command has failed.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("model:           K7 (code 5)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("serial:          2024061200000042"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scan frequency:  10.00 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("motor direction: clockwise"), std::string::npos) << r.out;
    r = run("info --json --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"model_code\": 5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"health_status\": 0"), std::string::npos) << r.out;
}

TEST_P(CliAgainstSim, SilentDeviceFailsInBoundedTime)
{
    // The link still opens with this fault, so the failure has to come from waiting for an answer
    // and not from opening the port.
    lidarsim::FaultConfig f;
    f.silent = true;
    sim.setFaults(f);
    CliRun r = run("info --port " + port + " --model K7");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("did not answer"), std::string::npos) << r.err;
    // run returns only when the command has ended, so this bounds the full time, shell start
    // included.
    EXPECT_LT(r.seconds, 10);
    r = run("scan --port " + port + " --model K7 --out " + dir + "/x.csv");
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.seconds, 30);
}

// The README's K8 example run against the built-in K8 entry (no intensity), and the other
// way round: bytes arrive but nothing decodes, and the tool says why instead of waiting.
TEST_P(CliAgainstSim, StreamThatDoesNotDecodeFailsEarlyWithTheLikelyCause)
{
    // Each row sets what the device sends against what the tool is told, and the two disagree. The
    // cause must name the stream as sent. The two texts cannot be mistaken for each other:
    // "without intensity" does not contain "with intensity".
    const struct {
        bool simIntensity;
        const char* options;
        const char* cause;
    } cases[] = {
        {true, "--model K8", "with intensity"},
        {false, "--model K8 --intensity", "without intensity"},
    };
    for (const auto& c : cases) {
        // Starts from the current settings and changes two fields, so whatever the fixture
        // configured is kept.
        lidarsim::SimConfig cfg = sim.config();
        cfg.modelCode = 13;  // K8
        cfg.intensity = c.simIntensity;
        sim.setConfig(cfg);
        const CliRun r = run("scan --port " + port + " " + c.options + " --out " + dir + "/k8.csv");
        EXPECT_EQ(r.code, 1) << c.options;
        EXPECT_NE(r.err.find("no point decodes"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_LT(r.seconds, 12) << "fails early, not after the whole revolution budget";
    }
    // Decoded as sent, the same stream scans.
    lidarsim::SimConfig cfg = sim.config();
    // The last row left intensity off, so it is turned on again; the K8 model code set in the loop
    // still holds.
    cfg.intensity = true;
    sim.setConfig(cfg);
    const CliRun r = run("scan --port " + port + " --model K8 --intensity --out " + dir + "/k8.csv");
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_P(CliAgainstSim, ScanWritesEveryFormat)
{
    CliRun r = run("scan --port " + port + " --model K7 --revolutions 3 --out " + dir + "/s.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string csv = slurp(dir + "/s.csv");
    // rfind with position 0 tests the start of the text only, so the header must be the very first
    // thing in the file.
    EXPECT_EQ(csv.rfind("revolution,index,angle,distance,intensity", 0), 0u);
    // A motor with jitter turns a little off its set value: its revolutions hold as many
    // points more or fewer.
    const double slack = std::ceil(400 * testing_support::frequencyTolerance(sim.config()));
    // One header line and three turns of 4000 / 10 = 400 points give 1201 lines. The slack counts
    // once per revolution, hence three times.
    EXPECT_NEAR(static_cast<double>(lines(csv)), 1 + 3 * 400, 12 + 3 * slack);  // 4K samples/s at 10 Hz
    // Revolutions are numbered from 0, so this is the first point of the third. The leading
    // newline ties the match to the start of a row.
    EXPECT_NE(csv.find("\n2,0,"), std::string::npos);

    r = run("scan --port " + port + " --model K7 --out " + dir + "/s.txt");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string txt = slurp(dir + "/s.txt");
    EXPECT_NEAR(static_cast<double>(lines(txt)), 400, 8 + slack);
    EXPECT_EQ(txt.rfind("original angle:", 0), 0u);

    r = run("scan --port " + port + " --model K7 --revolutions 2 --out " + dir + "/s.xlsx");
    ASSERT_EQ(r.code, 0) << r.err;
    // Reads the workbook with a library independent of the writer: one sheet per revolution, the
    // header in place, enough rows in the second sheet, and E2 stored as a number and not as text.
    // Double quotes hold the script for the shell, single quotes the strings for Python. A missing
    // openpyxl makes the script fail, and the test with it.
    const std::string check = "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook('" + dir +
                              "/s.xlsx'); ws=wb.worksheets; sys.exit(0 if len(ws)==2 and ws[0]['A1'].value=="
                              "'Original Angle' and ws[1].max_row>300 and isinstance(ws[0]['E2'].value,(int,float))"
                              " else 1)\"";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_P(CliAgainstSim, WriteErrorsOnAFullDiskFailTheScan)
{
    // The disk fills up after 4 KiB: writes beyond it fail with EFBIG, as on a full disk (the
    // signal for it is ignored, so the writer sees the error). An output that is a device
    // node is refused before the scan, so /dev/full cannot stand in for the full disk.
    for (const char* ext : {"txt", "csv", "xlsx"}) {
        const std::string out = dir + "/full." + ext;
        const std::string errFile = dir + "/full.err";
        // ulimit -f counts blocks of 512 bytes, so 8 gives the 4096 bytes. An ignored signal stays
        // ignored across exec, and exec puts the tool in place of the inner shell, so the exit
        // code is the tool's own. run is not used because the limit must hold for this command
        // alone.
        const std::string cmd = "sh -c 'trap \"\" XFSZ; ulimit -f 8; exec " + std::string(CLOUDWEND_CLI) +
                                " scan --port " + port + " --model K7 --out " + out + "' >/dev/null 2>" + errFile;
        const int status = std::system(cmd.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string err = slurp(errFile);
        EXPECT_EQ(code, 1) << ext << ": " << err;
        // The error has to name the file that could not be written, and the success message must
        // not appear beside it.
        EXPECT_NE(err.find(out), std::string::npos) << ext << ": " << err;
        EXPECT_EQ(err.find("written to"), std::string::npos) << ext << ": " << err;
    }
}

// A unit whose real rate is 20 % off the catalogue's (the table and the unit disagree):
// every revolution is whole by its angles and is written with the points it holds.
TEST_P(CliAgainstSim, RevolutionsOffTheCatalogueRateAreWhole)
{
    // 4800 / 10 Hz gives 480 points a turn and 3200 / 10 gives 320, against 400 by the table. A
    // check of wholeness by point count would reject both.
    for (const int rate : {4800, 3200}) {  // K7's table says 4000 samples/s
        SCOPED_TRACE(rate);
        lidarsim::SimConfig cfg = sim.config();
        cfg.streamRate = rate;
        sim.setConfig(cfg);
        const CliRun r = run("scan --port " + port + " --model K7 --revolutions 3 --out " + dir + "/rate.csv");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
        // Points per revolution number. std::stoi stops at the first comma, so a row "2,17,..."
        // counts for revolution 2; the header is read off first because it holds no number.
        std::map<int, int> rows;
        std::istringstream in(slurp(dir + "/rate.csv"));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) ++rows[std::stoi(line)];
        ASSERT_EQ(rows.size(), 3u);
        const double slack = std::ceil(rate / 10 * testing_support::frequencyTolerance(cfg));
        for (const auto& [rev, count] : rows) EXPECT_NEAR(count, rate / 10, 2 + slack) << "revolution " << rev;  // 10 Hz
    }
}

// A motor starts from rest with the scan: the revolutions of its spin-up are slower and hold
// more points; they are left out, and the revolutions written are the ones at speed.
TEST_P(CliAgainstSim, TheMotorsSpinUpIsLeftOut)
{
    lidarsim::SimConfig cfg = sim.config();
    // Two seconds span many turns at 10 Hz, so a scan that took the first revolutions it saw would
    // take slow ones.
    cfg.spinUpMs = 2000;
    sim.setConfig(cfg);
    const CliRun r = run("scan --port " + port + " --model K7 --revolutions 2 --out " + dir + "/up.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("of the motor's spin-up left out"), std::string::npos) << r.err;
    std::map<int, int> rows;
    std::istringstream in(slurp(dir + "/up.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) ++rows[std::stoi(line)];
    // Turns left out do not count towards --revolutions: both that were asked for are still
    // written.
    ASSERT_EQ(rows.size(), 2u);
    const double slack = std::ceil(400 * testing_support::frequencyTolerance(cfg));
    // The narrow margin is what tells a turn at speed from a slow one: at 5 Hz a turn would hold
    // 800 points.
    for (const auto& [rev, count] : rows) EXPECT_NEAR(count, 400, 4 + slack) << "revolution " << rev;  // 4K samples/s, 10 Hz
}

TEST_P(CliAgainstSim, RevolutionsThatAreNotWholeAreSkippedAndCounted)
{
    // Dropped bytes lose packets and revolution starts: merged or cut turns must not be
    // written as revolutions.
    lidarsim::FaultConfig f;
    f.dropRate = 0.1;
    // A fixed seed gives the fault generator the same start in every run.
    f.seed = 7;
    sim.setFaults(f);
    const CliRun r = run("scan --port " + port + " --model K7 --revolutions 2 --out " + dir + "/d.csv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("skipped a revolution of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("revolution(s) skipped as not whole"), std::string::npos) << r.err;
    std::map<int, int> rows;
    std::istringstream in(slurp(dir + "/d.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) ++rows[std::stoi(line)];
    // Skipped turns are replaced by later ones, so the file still holds the two that were asked
    // for.
    ASSERT_EQ(rows.size(), 2u);
    const double slack = std::ceil(400 * testing_support::frequencyTolerance(sim.config()));
    // Wider than in the other tests, as a turn accepted as whole may still lack points from lost
    // packets. Two merged turns, near 800 points, or half a turn, near 200, stay far outside.
    for (const auto& [rev, count] : rows) EXPECT_NEAR(count, 400, 32 + slack) << "revolution " << rev;  // 4K samples/s, 10 Hz
}

namespace {

// Rows of one revolution without the columns that depend on when it was taken.
std::vector<std::string> revolutionRows(const std::string& csv, int revolution)
{
    std::vector<std::string> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, ',');) cells.push_back(c);
        // The size is tested first, so an empty or short line is passed over before std::stoi
        // could throw on it.
        if (cells.size() < 8 || std::stoi(cells[0]) != revolution) continue;
        // Drops the revolution number and everything from the seventh column on, and keeps the
        // second to sixth as text, so that a comparison is exact to the last digit printed.
        rows.push_back(cells[1] + "," + cells[2] + "," + cells[3] + "," + cells[4] + "," + cells[5]);
    }
    return rows;
}

}  // namespace

TEST_P(CliAgainstSim, DoctorFindsTheLidar)
{
    const CliRun ok = run("doctor --port " + port + " --model K7");
    EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("ok    lidar answers: a K7 (model code 5) answered"), std::string::npos) << ok.out;
    // Runs without --model, so the lidar has to be found with the port alone.
    const CliRun json = run("doctor --json --port " + port);
    EXPECT_EQ(json.code, 0) << json.out << json.err;
    EXPECT_NE(json.out.find("\"answered\": true"), std::string::npos) << json.out;

    // From here on the device is gone: doctor must report a failure together with a remedy.
    sim.unplug();
    const CliRun gone = run("doctor --port " + port + " --model K7");
    EXPECT_EQ(gone.code, 1) << gone.out;
    EXPECT_NE(gone.out.find("FAIL"), std::string::npos) << gone.out;
    EXPECT_NE(gone.out.find("fix: "), std::string::npos) << gone.out;

    // The wrong model gives exit 2 although the device is unplugged, so it counts as a usage error
    // and not as a failed diagnosis.
    const CliRun usage = run("doctor --port " + port + " --model NOPE");
    EXPECT_EQ(usage.code, 2);
    EXPECT_NE(usage.err.find("unknown model 'NOPE'"), std::string::npos) << usage.err;
}

TEST(CliRecording, ReplayedRecordScansLikeTheLiveDevice)
{
    const std::string dir = tempDir();
    lidarsim::SimConfig cfg;
    cfg.modelCode = 13;  // K8: half-millimetre words
    {
        // The live device exists only inside this block, so the later scan can get its data from
        // the recording alone.
        lidarsim::VirtualLidar live(testing_support::simConfig(cfg));
        ASSERT_TRUE(live.startPty(dir + "/live"));
        CliRun r = run("record --port " + dir + "/live --model K8 --seconds 1.5 --out " + dir + "/k8.lrec");
        ASSERT_EQ(r.code, 0) << r.err;
        r = run("scan --port " + dir + "/live --model K8 --revolutions 2 --out " + dir + "/live.csv");
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Built without a configuration; the model code checked after loading is expected to come from
    // the recording.
    lidarsim::VirtualLidar replay;
    std::string error;
    ASSERT_TRUE(replay.loadReplay(dir + "/k8.lrec", true, &error)) << error;
    ASSERT_TRUE(replay.startPty(dir + "/replay", &error)) << error;
    EXPECT_EQ(replay.config().modelCode, 13);
    CliRun r = run("scan --port " + dir + "/replay --model K8 --revolutions 2 --out " + dir + "/replay.csv");
    ASSERT_EQ(r.code, 0) << r.err;

    // Revolutions count from 0, so this compares the second of the two in each file.
    const auto live = revolutionRows(slurp(dir + "/live.csv"), 1);
    const auto replayed = revolutionRows(slurp(dir + "/replay.csv"), 1);
    // Checked before the comparison, since two empty lists would be equal as well. The count is
    // exact here, with no slack for jitter.
    EXPECT_EQ(live.size(), 800u);  // 8K samples/s at 10 Hz
    EXPECT_EQ(replayed, live);
}

TEST(CliRecording, BrokenRecordingIsRefused)
{
    const std::string dir = tempDir();
    std::ofstream(dir + "/bad.lrec") << "LREC garbage";
    lidarsim::VirtualLidar sim;
    std::string error;
    EXPECT_FALSE(sim.loadReplay(dir + "/bad.lrec", false, &error));
    EXPECT_FALSE(error.empty());
    // The string still holds the message of the first refusal, so the text checked next shows that
    // it was replaced.
    EXPECT_FALSE(sim.loadReplay(dir + "/missing.lrec", false, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// Names the runs Pty and Tcp in place of index numbers. It also covers the TEST_P cases defined
// further down, because GoogleTest expands them when it is initialised and not at this point.
INSTANTIATE_TEST_SUITE_P(Links, CliAgainstSim, ::testing::Values(Link::Pty, Link::Tcp),
                         [](const ::testing::TestParamInfo<Link>& i) { return i.param == Link::Pty ? "Pty" : "Tcp"; });

namespace {
// Builds a whole configuration, so setting it on the simulator replaces earlier changes instead of
// adding to them. With mute set, the console gives no answer.
lidarsim::SimConfig modelWithConsole(uint8_t code, bool mute)
{
    lidarsim::SimConfig c;
    c.modelCode = code;
    c.console.faults.mute = mute;
    return testing_support::simConfig(c);
}
}  // namespace

TEST_P(CliAgainstSim, ParamsDumpInBothTopologies)
{
    // K7: a base in front of the module, reached through the pass-through.
    CliRun r = run("params dump --port " + port + " --model K7");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Val_MotorActionCtl_Use 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SET_BaudRate 3(230400)\n"), std::string::npos) << r.out;
    // Matching across the line break also fixes the order: the ALL_Val item must directly follow
    // Period.
    EXPECT_NE(r.out.find("Period 3\nALL_Val"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Period2 3\n"), std::string::npos) << r.out;
    // A firmware may pad its dump with reserved items ahead of the parameters; they are
    // printed as sent, the parameters are the 27 lines besides them.
    const std::string reserved = "Reserved_Item 0\n";
    size_t padding = 0;
    for (size_t at = r.out.find(reserved); at != std::string::npos; at = r.out.find(reserved, at + 1)) ++padding;
    // With three reserved lines, for example, the dump has 30 lines and 30 - 3 = 27.
    EXPECT_EQ(lines(r.out) - padding, 27u);
    const auto log = sim.commandLog();
    ASSERT_FALSE(log.empty());
    // Command 0x11 is logged twice on the way through the base and not at all on the direct path
    // below. Afterwards the pass-through must be off and the module out of its console, or later
    // commands would meet a device in the wrong state.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const lidarsim::LoggedCommand& c) { return c.code == 0x11; }), 2);
    EXPECT_FALSE(sim.passThroughOn());
    EXPECT_FALSE(sim.inConsole(lidarsim::Board::Module));

    // N7: a single-board module, its console reached directly.
    sim.setConfig(modelWithConsole(4, false));
    // Clears the counts of the K7 dump, so that those below belong to the N7 dump alone.
    sim.resetCounters();
    r = run("params dump --json --port " + port + " --model N7");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string json = r.out;
    // Strips reserved items only from the front: position 1 is just behind the opening brace,
    // which erase leaves in place. The loop ends at the first item that is not padding.
    for (const std::string pad = "\"Reserved_Item\": \"0\", "; json.find(pad) == 1;) json.erase(1, pad.size());
    EXPECT_EQ(json.rfind("{\"AngleCorrectForRunPositive\": \"0\", ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"Period2\": \"3\""), std::string::npos) << r.out;
    EXPECT_EQ(sim.commandCount(0x11), 0);
    EXPECT_EQ(sim.commandCount(0xDA), 1);
    EXPECT_FALSE(sim.inConsole(lidarsim::Board::Module));
}

TEST_P(CliAgainstSim, ParamsDumpFailuresExitOneAndLeaveTheDeviceScanning)
{
    // A console that never answers: the direct ladder fails, the device is reset anyway.
    sim.setConfig(modelWithConsole(4, true));
    CliRun r = run("params dump --port " + port + " --model N7");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the configuration console could not be entered"), std::string::npos) << r.err;
    // A failed dump leaves stdout empty, so a script reading it cannot take part of a dump for a
    // whole one.
    EXPECT_EQ(r.out, "");
    // Exact counts hold because this dump is the first command sent in the test. They pin down
    // that the attempts to enter the console come to an end.
    EXPECT_EQ(sim.commandCount(0xF0), 12);
    EXPECT_EQ(sim.commandCount(0x40), 1);
    // The mute console is still configured; a scan that works shows that the failed dump left the
    // device usable.
    r = run("scan --port " + port + " --model N7 --out " + dir + "/after.csv");
    EXPECT_EQ(r.code, 0) << r.err;

    // K5-NN-3: the console rule takes the direct path, which reaches the base of this
    // two-board unit; its answer is not the module's, so nothing is printed.
    sim.setConfig(modelWithConsole(9, false));
    r = run("params dump --port " + port + " --model K5-NN-3");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("base board's, not the module's"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The console entered was the base's, so that is the one that must have been left again.
    EXPECT_FALSE(sim.inConsole(lidarsim::Board::Base));
    EXPECT_FALSE(sim.passThroughOn());
}
