// How long the window's event loop goes without processing while a service job runs:
// the settings dialog's module read, module write, base page read, voltage test and a
// two-board upgrade through Execute / Update, and the main window's calibration save through
// the same port seam, each against the virtual lidar (two boards, line model, real time).
// A 2 ms timer on the interface thread records the longest gap between its ticks.
//
//   ui_max_stall_ms_service            the longest stall over all jobs (goal <= 100 ms)
//   ui_max_stall_ms_service/<job>      the same for one job
//
// Real time throughout (the device's pauses are what a stall would hide behind), so the
// figure takes a few minutes and runs only when asked for by its exact name.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "bench.h"
#include "firmware/firmware_package.h"
#include "lumirak_driver.h"
#include "service/calibration/calibration_procedures.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/driver_owner.h"
#include "shell/message_seam.h"
#include "shell/service_job.h"
#include "shell/window_service_port.h"
#include "startup/startup_settings.h"
#include "service_rig.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

using service_rig::StallMeter;

void writeBytes(const QString& path, const std::vector<uint8_t>& b)
{
    std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Runs `job` with the meter on; prints and returns its figure.
template <class F>
double measured(const char* job, StallMeter& meter, F&& run)
{
    meter.start();
    run();
    QCoreApplication::processEvents();
    const double ms = meter.stop();
    bench::report(std::string("ui_max_stall_ms_service/") + job, ms, "ms");
    return ms;
}

void runServiceStallBench()
{
    QTemporaryDir dir;
    if (!dir.isValid()) return;
    // The settings of this run stay in its folder.
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    static int argc = 1;
    static char arg0[] = "cloudwend-bench";
    static char* argv[] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    }
    lumirak::timing::setScale(1.0);
    service_rig::sealPackages(dir.path());
    // A device with a module data block and a base configuration page.
    QDir().mkpath(dir.path() + "/state");
    std::vector<uint8_t> module(65536, 0x11), base(32768, 0x22);
    const uint8_t serial[16] = {2, 0, 2, 4, 0, 6, 1, 2, 0, 0, 0, 0, 0, 0, 4, 2};
    std::copy(serial, serial + 16, module.begin() + 0xF000 + 20);
    module[0xF848] = 0xAA;
    module[0xF849] = 0x55;
    writeBytes(dir.path() + "/state/module.bin", module);
    writeBytes(dir.path() + "/state/base.bin", base);

    lidarsim::SimConfig cfg = service_rig::twoBoardUnit(dir.path() + "/state");
    cfg.boot.lineModel = true;
    lidarsim::VirtualLidar sim(cfg);
    const QString port = dir.path() + "/tty";
    std::string error;
    if (!sim.startPty(port.toStdString(), &error)) {
        std::fprintf(stderr, "service stall bench: %s\n", error.c_str());
        return;
    }
    cloudwend::DriverOwner::instance().ensure();
    // Every question answered Yes, every box closed at once: only the jobs are timed.
    cloudwend::seam::setHandler([&](const cloudwend::seam::Request& r) {
        cloudwend::seam::Reply reply;
        reply.button = r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        reply.text = service_rig::basePackage(dir.path());
        reply.ok = true;
        return reply;
    });

    StallMeter meter;
    double worst = 0;
    {
        SettingsDialog d;
        Settings s;
        s.model = QStringLiteral("K7");
        s.port = port;
        s.number = 230400;
        s.deviceText = QStringLiteral("2024061200000042");
        d.globalSettingsChangedSlot(s);
        for (int i = 0; i < 3; ++i) d.SettingsTable_widget->widget(i)->setEnabled(true);
        d.show();
        QCoreApplication::processEvents();

        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
        worst = std::max(worst, measured("module_read", meter, [&] { d.on_oktoolButton_clicked(); }));
        if (d.moduleEdits.value(QStringLiteral("Period"))->text().isEmpty())
            std::fprintf(stderr, "service stall bench: the module was not read\n");
        d.firmwarelineEdit->setText(QStringLiteral("HOLLOW LANTERNS"));
        d.on_firmwarelineEdit_editingFinished();
        d.moduleCombos.value(QStringLiteral("Flag_SN_Deal"))->setCurrentIndex(0);
        d.moduleCombos.value(QStringLiteral("Flag_GN_Deal"))->setCurrentIndex(1);
        worst = std::max(worst, measured("module_write", meter, [&] { d.on_updatetoolButton_clicked(); }));
        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::BaseTab);
        worst = std::max(worst, measured("base_page_read", meter, [&] { d.on_oktoolButton_clicked(); }));
        if (!d.isBaseConfigRead()) std::fprintf(stderr, "service stall bench: the base page was not read\n");
        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
        worst = std::max(worst, measured("voltage_test", meter, [&] { d.on_oktoolButton_clicked(); }));
        if (d.loadVoltagelineEdit->text().isEmpty()) std::fprintf(stderr, "service stall bench: no load voltage\n");

        d.UpgradeMastercheckBox->setChecked(true);
        d.UpgradePlatformcheckBox->setChecked(true);
        d.openFirmwaretoolButton->click();
        d.SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
        worst = std::max(worst, measured("upgrade_two_board", meter, [&] { d.on_oktoolButton_clicked(); }));
        // A figure of a job that failed early would mean nothing: say so.
        if (!d.updatelog->toPlainText().contains(QStringLiteral("升级完成, 雷达已校验")))
            std::fprintf(stderr, "service stall bench: the upgrade did not finish:\n%s\n",
                         d.updatelog->toPlainText().toUtf8().constData());
        d.close();
    }
    {
        // The main window's calibration save: the zero correction stepped on the module's
        // console through the window's port, off the window's thread.
        QWidget window;
        cloudwend::WindowSide side;
        side.window = &window;
        side.ask = [](const QString&) { return true; };
        side.message = [](const QString&) {};
        side.progress = [](int, int) {};
        cloudwend::WindowServicePort<cloudwend::CalibrationPort> calibrationPort(side);
        lumirak::LumirakDriver* driver = cloudwend::DriverOwner::instance().replace();
        if (driver->connect(port.toUtf8().constData(), 230400, false) == ResultOk) {
            worst = std::max(worst, measured("calibration_save", meter, [&] {
                const cloudwend::ZeroSaveResult r = cloudwend::runServiceJob([&] {
                    return cloudwend::saveZeroAngle(calibrationPort, QStringLiteral("K7"), 1.0, true);
                });
                if (!r.ok) std::fprintf(stderr, "service stall bench: calibration save: %s\n", r.message.toUtf8().constData());
            }));
        }
    }
    bench::report("ui_max_stall_ms_service", worst, "ms");
    cloudwend::seam::setHandler({});
    cloudwend::DriverOwner::instance().replace();
    sim.stop();
}

bench::Register r("ui_max_stall_ms_service", [] { runServiceStallBench(); }, bench::Runs::OnlyWhenNamed);

}  // namespace
