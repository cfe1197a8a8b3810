// Not a test: the main window connected to an in-process virtual lidar, before a port error
// and after the reconnect, as two pictures of the tool bar and the plot with the window
// title (the status line) written above them (a virtual X server has no title bars).
// Run it under a virtual X server:
//   xvfb-run -s "-screen 0 1600x900x24" reconnect_screenshot PREFIX [code] [model] [baud] [intensity]
// It writes PREFIX-before.png and PREFIX-after.png and prints both titles and rate texts.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <cstdio>

#include "mainwindow/mainwindow.h"
#include "plot/plot.h"
#include "startup/device_probe.h"
#include "test_env.h"
#include "virtual_lidar.h"

namespace {

// Waits without blocking: the event loop keeps turning, so timers, repaints and queued signals of
// the window go on during the wait.
void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The condition is tested before the clock, so one that already holds gives true even with a limit
// of 0. False means the time ran out.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// grab() renders the widget itself, not the screen. The texts are printed even if saving fails;
// only the save decides the result.
bool shoot(MainWindow& w, const QString& path)
{
    const QPixmap window = w.grab();
    const int titleHeight = 36;
    // The title strip adds to the height: a 1600x900 window gives a 1600x936 picture.
    QImage image(window.width(), window.height() + titleHeight, QImage::Format_RGB32);
    image.fill(QColor(235, 235, 235));
    QPainter p(&image);
    QFont f = p.font();
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(8, 0, window.width() - 16, titleHeight), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("title: ") + w.windowTitle());
    p.drawPixmap(0, titleHeight, window);
    // The painter has to let go of the image before it is saved.
    p.end();
    std::printf("%s\n  title: %s\n  model %s, rate %s, correction %.2f, frequency label %s\n", qPrintable(path),
                qPrintable(w.windowTitle()), qPrintable(w.modelName()), qPrintable(w.rateText()), w.correction(),
                qPrintable(w.frequencyText()->text()));
    return image.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before anything opens the settings, or the user's own store would be read and
    // written.
    isolateSettings();
    QApplication app(argc, argv);
    app.setStyle("Fusion");
    const QString prefix = argc > 1 ? argv[1] : "reconnect";
    // The code sets what the virtual lidar reports, the model name below what the user picked;
    // they are passed separately and may disagree.
    const int code = argc > 2 ? atoi(argv[2]) : 5;
    const QString chosen = argc > 3 ? argv[3] : "K7-UU";
    const int baud = argc > 4 ? atoi(argv[4]) : 230400;
    const bool intensity = argc > 5 && atoi(argv[5]) != 0;

    QTemporaryDir dir;
    lidarsim::SimConfig config;
    config.modelCode = static_cast<uint8_t>(code);
    config.intensity = intensity;
    lidarsim::VirtualLidar lidar(config);
    const QString port = dir.path() + "/ttyLIDAR";
    // Up to the identification a failure ends the run at once, with exit code 2, 3 or 4.
    if (!lidar.startPty(port.toStdString())) return 2;

    lumirak::driver_instance::create();
    lumirak::LumirakDriver* d = lumirak::driver_instance::get();
    if (d->connect(port.toUtf8().constData(), static_cast<uint32_t>(baud), false) != 0) return 3;
    d->setIntensityMode(intensity);
    cloudwend::probe::applyDecodingForModel(*d, chosen);
    cloudwend::probe::Expectation expect;
    expect.comboText = chosen;
    expect.baud = baud;
    expect.intensity = intensity;
    cloudwend::probe::Identity id;
    if (!cloudwend::probe::identify(*d, expect, id)) return 4;
    const double frequency = cloudwend::probe::readScanFrequency(*d);  // as the start-up reads it

    // Declared outside the window's block, so the handler outlives the window. It answers OK at
    // once, and no modal box halts the run.
    SeamRecorder seam;  // answers the port error's message box
    // From here a failure is only noted and the run goes on to both pictures. A later one
    // overwrites an earlier: 6 followed by 8 exits with 8.
    int rc = 0;
    {
        MainWindow w;
        StartupSelection s;
        s.model = chosen;
        s.portText = s.portName = port;
        s.baud = baud;
        s.intensity = intensity;
        s.serialNum = id.serialNum;
        // The window is given the selection and the identified device before it is shown.
        w.applySelection(s, false);
        w.motorDir(true);
        w.modelVersion(id.major, id.minor, id.hardversion, id.angleOffset);
        const QString status = QStringLiteral("     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: 正常曝光模式")
                                   .arg(id.model).arg(id.major).arg(id.minor).arg(id.hardversion).arg(id.serialNum);
        w.DeviceStatusInfo(id.model, status,
                           id.serialNum, id.rate, frequency, id.normalExposure);
        w.show();
        // The picture's size follows the virtual screen's free area.
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QAction* connect = w.findChild<QAction*>("actionconnnect");

        waitMs(500);
        connect->trigger();
        if (!waitFor([&] { return w.isConnected(); }, 15000)) rc = 5;
        // Time for scans to reach the plot and the rate text before the picture.
        waitMs(4000);
        if (!shoot(w, prefix + "-before.png")) rc = 1;

        lidar.unplug();
        // Nothing is triggered here: the window has to notice the lost port by itself.
        if (!waitFor([&] { return !w.isConnected(); }, 15000)) rc = 6;
        waitMs(500);
        std::printf("port error: %s\n", qPrintable(seam.texts.join(" | ")));
        std::string error;
        if (!lidar.replug(&error)) rc = 7;
        waitMs(500);
        // The same action connects again, now that the window counts as disconnected.
        connect->trigger();
        if (!waitFor([&] { return w.isConnected(); }, 15000)) rc = 8;
        waitMs(4000);
        if (!shoot(w, prefix + "-after.png")) rc = 1;
        w.close();
    }
    // The window is already gone at this point, as its block has ended; it never outlives the
    // driver instance.
    lumirak::driver_instance::destroy();
    return rc;
}
