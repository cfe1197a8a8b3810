// cloudwend-cli scan: connects as the viewer's acquisition does, takes whole revolutions
// and writes them through the viewer's export writers.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTranslator>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shell/c_numbers.h"
#include "cli_args.h"
#include "cli_device.h"
#include "commands.h"
#include "startup/device_probe.h"
#include "lumirak_driver.h"
#include "acquisition/main_interface_thread.h"
#include "acquisition/whole_revolution.h"
#include "scan_outputs.h"

namespace cli {

namespace {
constexpr int kStartBudgetMs = 15000;      // connect, identify and start scanning
constexpr int kPerRevolutionBudgetMs = 3000;
constexpr int kStopWaitMs = 10000;

// Points a whole revolution holds at the catalogue's sample rate; 0 when the frequency is
// not known yet. Only a hint in the message: a revolution is judged by its angles.
double expectedPoints(uint32_t pointTimeNs, uint8_t scanFrequencyDeciHz)
{
    if (pointTimeNs == 0 || scanFrequencyDeciHz == 0) return 0;
    return 1e9 / pointTimeNs / (scanFrequencyDeciHz / 10.0);
}

// A unit's motor starts from rest with the scan and needs a second or two to reach its set
// frequency; until then its revolutions are slower, hold more points and say so in their CT
// (0.1 Hz). A revolution counts as at speed once its CT is within the share a unit's motor
// wanders off its set value (a few per cent) plus one CT step; with the set value unknown
// (0) or a revolution without CT every revolution does.
// A motor that is not at its set value this long after its first revolution turns off it
// for good (a unit set beyond what its motor reaches): its revolutions are taken as they are.
constexpr double kAtSpeedShare = 0.035;
constexpr int kSpinUpAllowanceMs = 4000;
bool revolutionAtSpeed(uint8_t ctDeciHz, uint32_t setCentiHz)
{
    if (setCentiHz == 0 || ctDeciHz == 0) return true;
    const double set = setCentiHz / 10.0;
    return std::abs(ctDeciHz - set) <= set * kAtSpeedShare + 1.0;
}
}  // namespace

int cmdScan(const std::vector<std::string>& argv)
{
    Args args;
    DeviceTarget target;
    const int done = readDeviceCommand(argv, {"revolutions", "out", "zero"}, {},
                                       "Usage: cloudwend-cli scan --port PORT --model NAME [--baud N] [--revolutions N] --out FILE\n"
                                       "Takes N whole revolutions (default 1) and writes them: .txt in the viewer's text format,\n"
                                       ".xlsx as the viewer's workbook (one sheet per revolution), or .csv with a header row.\n"
                                       "No display filters are applied.\n",
                                       "  --revolutions N number of revolutions (1..1000)\n"
                                       "  --out FILE      output file (.txt, .xlsx or .csv)\n"
                                       "  --zero DEG      zero correction added to every angle (default 0)\n", &args, &target);
    if (done >= 0) return done;
    std::string error;
    long wanted = 1;
    if (args.has("revolutions") && !parseInt(args.value("revolutions"), 1, 1000, &wanted)) {
        printError("--revolutions must be a number from 1 to 1000");
        return kExitUsage;
    }
    double zero = 0;
    if (args.has("zero") && !parseDouble(args.value("zero"), &zero)) {
        printError("--zero must be a number of degrees");
        return kExitUsage;
    }
    const QString out = QString::fromStdString(args.value("out"));
    if (out.isEmpty() || outputKindOf(out) == OutputKind::Unknown) {
        printError("--out FILE is required and must end in .txt, .xlsx or .csv");
        return kExitUsage;
    }
    if (!checkOutputPath(out.toStdString(), &error)) {
        printError(error);
        return kExitUsage;
    }

    int argc = 1;
    char name[] = "cloudwend-cli";
    char* argvq[] = {name, nullptr};
    QCoreApplication app(argc, argvq);
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment
    // The acquisition's messages are Chinese source texts; a terminal gets the English ones.
    QTranslator english;
    if (english.load(QStringLiteral(":/translations/cloudwend_en.qm"))) app.installTranslator(&english);
    cloudwend::registerMetaTypes();

    // As the viewer's start-up does: open the port, set the decoding for the model and
    // identify the device; the acquisition then finds the driver connected and starts.
    lumirak::LumirakDriver* driver = lumirak::driver_instance::create();
    driver->setIntensityMode(target.intensity);
    if (!connectDriver(*driver, target)) {
        lumirak::driver_instance::destroy();
        return kExitDevice;
    }
    if (!cloudwend::probe::applyDecodingForModel(*driver, target.model)) {
        cloudwend::probe::Expectation expect;
        expect.comboText = target.model;
        expect.intensity = target.intensity;
        expect.baud = static_cast<int>(target.number);
        cloudwend::probe::Identity id;
        if (!cloudwend::probe::identify(*driver, expect, id)) {
            printError("the device on " + target.port + " did not answer the device information request");
            driver->disconnect();
            lumirak::driver_instance::destroy();
            return kExitDevice;
        }
    }

    // The set frequency, to know the revolutions of the motor's spin-up; a unit that does not
    // answer leaves every revolution taken.
    uint32_t setCentiHz = 0;
    if (driver->requestScanFrequency(setCentiHz, 500) != lumirak::ResultOk) setCentiHz = 0;

    auto* thread = new MainInterfaceThread;
    thread->moveToThread(thread);
    thread->start();

    QVector<QVector<node_info>> revolutions;
    QString failure;
    bool finished = false;
    QObject::connect(thread, &MainInterfaceThread::dataConnectionStatusSignal, &app,
                     [&](bool connected, QString message, bool) {
                         if (!connected && !message.isEmpty() && !finished) {
                             failure = message;
                             app.exit(kExitDevice);
                         }
                     });
    // Bytes that arrive without a decodable point: fail early, naming the likely cause.
    QObject::connect(thread, &MainInterfaceThread::streamProblemSignal, &app, [&](QString text) {
        if (finished) return;
        failure = text;
        app.exit(kExitDevice);
    });
    int skipped = 0;
    int spinningUp = 0;   // revolutions left out while the motor reached its speed
    bool atSpeed = false;  // once at speed, every later revolution is taken
    QElapsedTimer sinceFirstRevolution;
    QObject::connect(thread, &MainInterfaceThread::sendingScanInfo, &app, [&](QVector<node_info> nodes, int) {
        if (finished) return;
        if (!sinceFirstRevolution.isValid()) sinceFirstRevolution.start();
        if (!atSpeed && !nodes.isEmpty() && !revolutionAtSpeed(nodes.front().scan_frequency, setCentiHz) &&
            sinceFirstRevolution.elapsed() < kSpinUpAllowanceMs) {
            ++spinningUp;
            return;
        }
        atSpeed = true;
        const lumirak::LumirakDriver* current = lumirak::driver_instance::get();
        const cloudwend::RevolutionJudgement judged = cloudwend::judgeRevolution(nodes.constData(), nodes.size());
        if (!judged.whole()) {
            const double expected =
                nodes.isEmpty() || !current ? 0 : expectedPoints(current->pointTimeNs(), nodes.front().scan_frequency);
            ++skipped;
            endProgress();
            std::fprintf(stderr, "scan: skipped a revolution of %d points, not whole: %s\n", nodes.size(),
                         cloudwend::describeRevolution(judged, expected).c_str());
            return;
        }
        revolutions.append(nodes);
        printProgress("scan: revolution " + std::to_string(revolutions.size()) + "/" + std::to_string(wanted));
        if (revolutions.size() >= wanted) {
            finished = true;
            app.exit(kExitOk);
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] {
        failure = QStringLiteral("no complete revolution arrived in time");
        if (skipped > 0) failure += QStringLiteral(" (%1 revolution(s) skipped as not whole)").arg(skipped);
        app.exit(kExitDevice);
    });
    deadline.start(kStartBudgetMs + kPerRevolutionBudgetMs * static_cast<int>(wanted));

    const Settings settings = acquisitionSettings(target);
    QMetaObject::invokeMethod(thread, "connectDataConnectionSlot", Qt::QueuedConnection, Q_ARG(Settings, settings),
                              Q_ARG(bool, true));
    int code = app.exec();
    finished = true;
    endProgress();
    if (skipped > 0) std::fprintf(stderr, "scan: %d revolution(s) skipped as not whole\n", skipped);
    if (spinningUp > 0) std::fprintf(stderr, "scan: %d revolution(s) of the motor's spin-up left out\n", spinningUp);

    QMetaObject::invokeMethod(thread, "connectDataConnectionSlot", Qt::QueuedConnection, Q_ARG(Settings, settings),
                              Q_ARG(bool, false));
    QMetaObject::invokeMethod(thread, "exitThreadSlot", Qt::QueuedConnection);
    // A thread still running cannot be deleted: if it does not end in time it is left to
    // the process's exit, which then comes without running any destructor.
    const bool threadEnded = thread->wait(kStopWaitMs);
    if (threadEnded) delete thread;
    auto leave = [&](int exitCode) {
        if (threadEnded) return exitCode;
        printError("the acquisition did not stop within " + std::to_string(kStopWaitMs / 1000) + " s");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    };
    std::string channelError;
    if (auto* d = lumirak::driver_instance::get()) {
        channelError = d->lastChannelError();
        d->disconnect();
    }
    lumirak::driver_instance::destroy();

    if (code != kExitOk) {
        std::string why = failure.toStdString();
        if (!channelError.empty()) why += " (" + channelError + ")";
        printError(target.port + ": " + why);
        return leave(kExitDevice);
    }
    if (!writeRevolutions(out, revolutions, target.model, zero, &error)) {
        printError(error);
        return leave(kExitDevice);
    }
    std::fprintf(stderr, "scan: %d revolution(s) written to %s\n", revolutions.size(), qPrintable(out));
    return leave(kExitOk);
}

}  // namespace cli
