// The connection doctor's verdicts against the virtual lidar: a missing port, no
// permission (as an unprivileged child), a port held by another process, a device at
// another baud rate, a stream in the other sample layout, a refused TCP port and a
// healthy device over pty and TCP.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "doctor/connection_doctor.h"
#include "doctor/port_diagnostics.h"
#include "temp_files.h"
#include "virtual_lidar.h"

namespace doc = cloudwend::doctor;
namespace pd = cloudwend::port_diagnostics;

namespace {

const doc::Check* find(const doc::Report& r, const QString& name)
{
    for (const auto& c : r.checks)
        if (c.name == name) return &c;
    return nullptr;
}

std::string all(const doc::Report& r) { return doc::formatText(r).toStdString(); }

doc::Request request(const std::string& port, const QString& model = QString())
{
    doc::Request req;
    req.port = QString::fromStdString(port);
    EXPECT_TRUE(doc::expectationFor(model, &req.model)) << model.toStdString();
    return req;
}

struct PtySim {
    explicit PtySim(const lidarsim::SimConfig& config = lidarsim::SimConfig()) : sim(config)
    {
        dir = testing_support::tempDir("cloudwend-doctor");
        std::string error;
        ok = sim.startPty(dir + "/lidar", &error);
        EXPECT_TRUE(ok) << error;
    }
    std::string port() const { return dir + "/lidar"; }
    lidarsim::VirtualLidar sim;
    std::string dir;
    bool ok = false;
};

// A child process that holds `path` open and sleeps; returns its pid.
pid_t holdOpen(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) _exit(3);
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(4);
    }
    return pid;
}

}  // namespace

TEST(Doctor, MissingPortStopsAtTheFirstCheck)
{
    const std::string dir = testing_support::tempDir("cloudwend-doctor");
    // A plain missing name, and a stable-name link whose adapter is gone.
    ASSERT_EQ(symlink("/dev/ttyGONE_cloudwend", (dir + "/by-id-link").c_str()), 0);
    for (const std::string& port : {dir + "/ttyUSB9", dir + "/by-id-link"}) {
        const doc::Report r = doc::run(request(port));
        const doc::Check* exists = find(r, "port exists");
        ASSERT_NE(exists, nullptr) << all(r);
        EXPECT_EQ(exists->verdict, doc::Verdict::Failed);
        EXPECT_FALSE(exists->fix.isEmpty());
        EXPECT_EQ(find(r, "opens for reading and writing"), nullptr) << all(r);
        EXPECT_FALSE(r.probe.answered);
    }
    EXPECT_NE(all(doc::run(request(dir + "/by-id-link"))).find("gone"), std::string::npos);
    EXPECT_EQ(doc::checkPortIsTty("/dev/null").verdict, doc::Verdict::Failed);
    EXPECT_EQ(doc::checkPortIsTty(QString::fromStdString(dir)).verdict, doc::Verdict::Failed);
}

TEST(Doctor, PortWithoutPermissionNamesTheGroupAndTheCommand)
{
    PtySim s;
    ASSERT_TRUE(s.ok);
    const std::string device = s.sim.ptyDevice();
    ASSERT_EQ(chmod(s.dir.c_str(), 0755), 0);  // the link is reachable, the device is not
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(device.c_str(), 0), 0);
        const doc::Check opens = doc::checkPortOpens(QString::fromStdString(s.port()));
        EXPECT_EQ(opens.verdict, doc::Verdict::Failed);
        EXPECT_TRUE(opens.detail.contains("permission denied")) << opens.detail.toStdString();
        EXPECT_TRUE(opens.fix.contains("dialout") || opens.fix.contains("udev")) << opens.fix.toStdString();
        return;
    }
    ASSERT_EQ(chmod(device.c_str(), 0600), 0);
    ASSERT_EQ(chown(device.c_str(), 0, 0), 0);
    // Root opens anything: the check runs as an unprivileged user in a child. The child of a
    // process with threads (the virtual lidar's) can inherit a lock some thread held at the
    // fork and wait on it for ever: such a child is killed and the check forked again.
    int status = 0;
    bool finished = false;
    for (int attempt = 0; attempt < 3 && !finished; ++attempt) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const doc::Report r = doc::run(request(s.port()));
            const doc::Check* opens = find(r, "opens for reading and writing");
            if (!opens || opens->verdict != doc::Verdict::Failed) _exit(4);
            if (!opens->detail.contains("permission denied") || !opens->detail.contains("\"dialout\"")) _exit(5);
            if (!opens->fix.contains("usermod -aG dialout") || !opens->fix.contains("new login")) _exit(6);
            if (r.probe.answered || find(r, "lidar answers")) _exit(7);
            _exit(0);
        }
        for (int waited = 0; waited < 300 && !finished; ++waited) {
            if (waitpid(pid, &status, WNOHANG) == pid) finished = true;
            else usleep(100 * 1000);
        }
        if (!finished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ASSERT_TRUE(finished) << "the check's child hung three times";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Doctor, PermissionAdviceFollowsTheGroupMembership)
{
    struct Case {
        bool exists, active, configured;
        const char* detailHas;
        const char* fixHas;
    } cases[] = {
        {true, false, false, "is not in the group", "sudo usermod -aG dialout ann\", then log out and in again"},
        {true, false, true, "after this login started", "newgrp dialout"},
        {true, true, true, "although ann is in the group", "udev rule"},
        {false, false, false, "no group", "ls -l /dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        pd::GroupMembership g;
        g.groupExists = c.exists;
        g.active = c.active;
        g.configured = c.configured;
        g.user = "ann";
        const doc::Check check = doc::permissionDenied("/dev/ttyUSB0", "crw-rw---- root:dialout", g);
        EXPECT_EQ(check.verdict, doc::Verdict::Failed);
        EXPECT_TRUE(check.detail.contains(c.detailHas)) << check.detail.toStdString();
        EXPECT_TRUE(check.fix.contains(c.fixHas)) << check.fix.toStdString();
    }
}

TEST(Doctor, PortHeldByAnotherProcessIsNamed)
{
    PtySim s;
    ASSERT_TRUE(s.ok);
    // The virtual lidar holds the device end itself; that is not another program.
    EXPECT_EQ(doc::checkPortHolders(QString::fromStdString(s.port())).verdict, doc::Verdict::Ok);
    const pid_t holder = holdOpen(s.port());
    ASSERT_GT(holder, 0);
    doc::Check held;
    for (int i = 0; i < 100 && held.verdict != doc::Verdict::Failed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = doc::checkPortHolders(QString::fromStdString(s.port()));
    }
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(held.verdict, doc::Verdict::Failed);
    EXPECT_TRUE(held.detail.contains(QString("sleep (pid %1)").arg(holder))) << held.detail.toStdString();
    EXPECT_TRUE(held.fix.contains(QString("kill %1").arg(holder))) << held.fix.toStdString();
    EXPECT_EQ(doc::checkPortHolders(QString::fromStdString(s.port())).verdict, doc::Verdict::Ok);
}

TEST(Doctor, DeviceAtAnotherBaudRateIsFound)
{
    lidarsim::SimConfig config;
    config.modelCode = 1;        // H7, which the model list runs at 115200
    config.lineBaud = 230400;
    PtySim s(config);
    ASSERT_TRUE(s.ok);
    const doc::Report r = doc::run(request(s.port(), "H7"));
    EXPECT_TRUE(r.probe.answered) << all(r);
    EXPECT_EQ(r.probe.baud, 230400);
    EXPECT_EQ(r.probe.model, "H7");
    const doc::Check* first = find(r, "probe 115200");
    ASSERT_NE(first, nullptr) << all(r);
    EXPECT_NE(first->verdict, doc::Verdict::Ok);
    const doc::Check* baud = find(r, "baud rate");
    ASSERT_NE(baud, nullptr) << all(r);
    EXPECT_EQ(baud->verdict, doc::Verdict::Warning);
    EXPECT_TRUE(baud->fix.contains("230400")) << baud->fix.toStdString();
}

TEST(Doctor, StreamInTheOtherSampleLayoutIsDiagnosed)
{
    // A single-channel lidar streaming 3-byte samples at 153600; the user picked N5
    // (2-byte samples, 115200).
    lidarsim::SimConfig config;
    config.modelCode = 12;
    config.streamOnStart = true;
    config.intensity = true;
    config.faults.silent = true;  // answers no command, as such lidars do
    config.lineBaud = 153600;
    PtySim s(config);
    ASSERT_TRUE(s.ok);
    const doc::Report wrong = doc::run(request(s.port(), "N5"));
    EXPECT_FALSE(wrong.probe.answered) << all(wrong);
    const doc::Check* garbage = find(wrong, "probe 115200");
    ASSERT_NE(garbage, nullptr) << all(wrong);
    EXPECT_EQ(garbage->verdict, doc::Verdict::Warning);
    EXPECT_TRUE(garbage->detail.contains("nothing decodes")) << garbage->detail.toStdString();
    const doc::Check* layout = find(wrong, "probe 153600");
    ASSERT_NE(layout, nullptr) << all(wrong);
    EXPECT_EQ(layout->verdict, doc::Verdict::Failed);
    EXPECT_TRUE(layout->detail.contains("sample layout differs")) << layout->detail.toStdString();
    EXPECT_TRUE(layout->fix.contains("N5-EN")) << layout->fix.toStdString();
    EXPECT_EQ(find(wrong, "lidar answers")->verdict, doc::Verdict::Failed);

    // The model that matches streams as expected; a commanded model is told it is single-channel.
    const doc::Report right = doc::run(request(s.port(), "N5-EN"));
    EXPECT_TRUE(right.probe.answered) << all(right);
    EXPECT_EQ(right.probe.baud, 153600);
    const doc::Report commanded = doc::run(request(s.port(), "K7"));
    EXPECT_FALSE(commanded.probe.answered);
    EXPECT_NE(all(commanded).find("single-channel model that only streams"), std::string::npos) << all(commanded);
}

TEST(Doctor, RefusedTcpPort)
{
    // A port that was just free: nothing listens there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(fd);
    const doc::Report r = doc::run(request("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(find(r, "address resolves")->verdict, doc::Verdict::Ok) << all(r);
    const doc::Check* connects = find(r, "connects");
    ASSERT_NE(connects, nullptr) << all(r);
    EXPECT_EQ(connects->verdict, doc::Verdict::Failed);
    EXPECT_TRUE(connects->detail.contains("refused")) << connects->detail.toStdString();
    EXPECT_FALSE(r.probe.answered);
    EXPECT_EQ(find(r, "serial port"), nullptr);  // no serial checks for an address
}

TEST(Doctor, HealthyDeviceOverPtyAndTcp)
{
    lidarsim::SimConfig config;  // K7 at 230400
    config.lineBaud = 230400;
    PtySim s(config);
    ASSERT_TRUE(s.ok);
    const doc::Report pty = doc::run(request(s.port(), "K7"));
    EXPECT_TRUE(pty.probe.answered) << all(pty);
    EXPECT_EQ(pty.probe.baud, 230400);
    EXPECT_EQ(pty.probe.model, "K7");
    for (const auto& c : pty.checks) {
        if (c.name != "serial ports") {
            EXPECT_NE(c.verdict, doc::Verdict::Failed) << all(pty);
        }
    }
    EXPECT_EQ(find(pty, "baud rate"), nullptr);
    EXPECT_EQ(find(pty, "probe 115200"), nullptr) << "the model's rate is tried first";
    EXPECT_TRUE(pty.checks.back().detail.contains("serial 2024061200000042")) << all(pty);
    // The port is free again afterwards.
    EXPECT_EQ(doc::checkPortOpens(QString::fromStdString(s.port())).verdict, doc::Verdict::Ok);

    std::string error;
    ASSERT_TRUE(s.sim.startTcp(0, &error)) << error;
    const doc::Report tcp = doc::run(request("127.0.0.1:" + std::to_string(s.sim.tcpPort())));
    EXPECT_TRUE(tcp.probe.answered) << all(tcp);
    EXPECT_EQ(find(tcp, "connects")->verdict, doc::Verdict::Ok);
    EXPECT_EQ(tcp.probe.model, "K7");
    const QString json = doc::formatJson(tcp);
    EXPECT_TRUE(json.contains("\"answered\": true")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"verdict\": \"ok\""));
}

// H7 chosen, a K7 answers: the lidar answers, and a warning says which model it is.
// The chosen K7 itself gives no such warning.
TEST(Doctor, AnotherModelThanTheChosenOneIsWarnedOf)
{
    lidarsim::SimConfig config;  // a K7 at 230400
    PtySim s(config);
    ASSERT_TRUE(s.ok);
    const doc::Report r = doc::run(request(s.port(), "H7"));
    EXPECT_TRUE(r.probe.answered) << all(r);
    const doc::Check* model = find(r, "model");
    ASSERT_NE(model, nullptr) << all(r);
    EXPECT_EQ(model->verdict, doc::Verdict::Warning);
    EXPECT_TRUE(model->detail.contains("K7")) << model->detail.toStdString();
    EXPECT_TRUE(model->fix.contains("K7")) << model->fix.toStdString();

    const doc::Report same = doc::run(request(s.port(), "K7"));
    EXPECT_TRUE(same.probe.answered) << all(same);
    EXPECT_EQ(find(same, "model"), nullptr) << all(same);
}

// A commanded lidar that streams the other sample layout than the chosen entry: the lidar
// answers, and a warning says which layout it streams and what to pick. The matching
// entry gets an ok line.
TEST(Doctor, ACommandedLidarInTheOtherSampleLayoutIsWarnedOf)
{
    struct Case {
        uint8_t code;
        bool intensity;    // what the lidar streams
        QString chosen;
        bool warned;
        QString fixHas;
    };
    const Case cases[] = {
        {5, true, "K7", true, "\"K7(230400-Quality)\""},   // a K7 with intensity, the plain entry chosen
        {17, false, "K7F", true, "\"K7F(512000)\""},        // a K7F without intensity
        {5, false, "K7", false, ""},
        {17, true, "K7F", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString() + (c.intensity ? " streaming intensity" : " streaming no intensity"));
        lidarsim::SimConfig config;
        config.modelCode = c.code;
        config.intensity = c.intensity;
        config.lineBaud = c.code == 17 ? 512000 : 230400;
        PtySim s(config);
        ASSERT_TRUE(s.ok);
        const doc::Report r = doc::run(request(s.port(), c.chosen));
        EXPECT_TRUE(r.probe.answered) << all(r);
        const doc::Check* layout = find(r, "sample layout");
        ASSERT_NE(layout, nullptr) << all(r);
        if (c.warned) {
            EXPECT_EQ(layout->verdict, doc::Verdict::Warning) << all(r);
            EXPECT_TRUE(layout->detail.contains(c.intensity ? "3-byte samples with intensity" : "2-byte samples without intensity"))
                << layout->detail.toStdString();
            EXPECT_TRUE(layout->fix.contains(c.fixHas)) << layout->fix.toStdString();
        } else {
            EXPECT_EQ(layout->verdict, doc::Verdict::Ok) << all(r);
            EXPECT_TRUE(layout->fix.isEmpty());
        }
        // The probe left the lidar in standby: a second probe is answered as the first.
        const doc::Report again = doc::run(request(s.port(), c.chosen));
        EXPECT_TRUE(again.probe.answered) << all(again);
    }
}

// Another program reading the port: the doctor names it, and every fix of the probe says to
// close it first (not another model entry or baud rate).
TEST(Doctor, APortHeldByAReaderIsToldToBeClosedFirst)
{
    PtySim s;
    ASSERT_TRUE(s.ok);
    const pid_t holder = fork();
    if (holder == 0) {
        execlp("cat", "cat", s.port().c_str(), static_cast<char*>(nullptr));
        _exit(4);
    }
    ASSERT_GT(holder, 0);
    for (int i = 0; i < 100 && doc::checkPortHolders(QString::fromStdString(s.port())).verdict != doc::Verdict::Failed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const doc::Report r = doc::run(request(s.port(), "H7"));  // also the wrong model and rate
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    const doc::Check* held = find(r, "no other program uses it");
    ASSERT_NE(held, nullptr) << all(r);
    EXPECT_EQ(held->verdict, doc::Verdict::Failed) << all(r);
    EXPECT_TRUE(held->fix.startsWith("close cat")) << held->fix.toStdString();
    bool afterHolder = false;
    int fixes = 0;
    for (const doc::Check& c : r.checks) {
        if (&c == held) afterHolder = true;
        else if (afterHolder && !c.fix.isEmpty()) {
            ++fixes;
            EXPECT_TRUE(c.fix.startsWith(QString("first close the program that holds the port (cat (pid %1)").arg(holder)))
                << c.name.toStdString() << ": " << c.fix.toStdString();
        }
    }
    EXPECT_GT(fixes, 0) << all(r);
}
