// Pictures of the voltage test and firmware tabs working against a virtual lidar, in both
// skins of the main window:
//   settingsdialog_upgrade_screenshot OUTDIR PORT PACKAGE [MODEL]
// PORT: a two-board virtual lidar (lidarsim --state-dir ...); PACKAGE: a package the tab
// upgrades from (its pair beside it is used too). Every box is answered Yes/OK and its text
// printed. Writes OUTDIR/upgrade_<skin>_voltage.png, _firmware_during.png and
// _firmware_after.png. Run under xvfb-run; not a test. The package key comes from the
// settings (firmware/packageKey, firmware/packageIv).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "lumirak_driver.h"
#include "shell/message_seam.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/skin_style.h"

namespace {

void settle()
{
    for (int k = 0; k < 10; ++k) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: settingsdialog_upgrade_screenshot OUTDIR PORT PACKAGE [MODEL]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    const QString package = QString::fromLocal8Bit(argv[3]);
    const QString model = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("K7");
    QDir().mkpath(out);
    cloudwend::seam::setHandler([](const cloudwend::seam::Request& r) {
        std::printf("box: %s\n", qPrintable(r.text));
        std::fflush(stdout);
        cloudwend::seam::Reply reply;
        reply.button = r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        reply.ok = true;
        return reply;
    });

    const struct {
        const char* name;
        const char* base;
    } skins[] = {{"lightblue", "background:#0d2261"}, {"darkblack", "background:black"}};
    for (const auto& skin : skins) {
        QWidget window;
        window.setStyleSheet(cloudwend::skinnedStyleSheet(QString::fromLatin1(skin.base), QString::fromLatin1(skin.name)));
        window.resize(200, 100);
        window.show();
        auto* d = new SettingsDialog(&window);
        Settings s;
        s.model = model;
        s.port = port;
        s.number = 230400;
        s.deviceText = QStringLiteral("2024061200000042");
        d->globalSettingsChangedSlot(s);
        for (int i = 0; i < 3; ++i) d->SettingsTable_widget->widget(i)->setEnabled(true);
        d->show();
        settle();
        const QString prefix = QStringLiteral("%1/upgrade_%2_").arg(out, QString::fromLatin1(skin.name));

        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
        settle();
        d->on_oktoolButton_clicked();
        settle();
        d->grab().save(prefix + QStringLiteral("voltage.png"));

        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
        d->UpgradeMastercheckBox->setChecked(true);
        d->UpgradePlatformcheckBox->setChecked(true);
        d->firmwarelineEdit->setText(package);
        settle();
        bool during = false;
        QTimer shooter;
        QElapsedTimer sinceLast;
        qint64 longestGap = 0;  // the longest time the window went without its events
        sinceLast.start();
        QObject::connect(&shooter, &QTimer::timeout, [&] {
            const qint64 gap = sinceLast.restart();
            longestGap = std::max(longestGap, gap);
            if (gap > 1000) {
                const QStringList lines = d->updatelog->toPlainText().split(QLatin1Char('\n'));
                std::printf("  %lld ms without events, after: %s\n", static_cast<long long>(gap),
                            qPrintable(lines.mid(std::max(0, lines.size() - 2)).join(QStringLiteral(" / "))));
            }
            const QProgressBar* bar = d->progressBar;
            if (during || !d->isBusy() || bar->maximum() < 1000 || bar->value() < bar->maximum() / 3) return;
            during = true;
            d->grab().save(prefix + QStringLiteral("firmware_during.png"));
        });
        shooter.start(100);
        d->on_oktoolButton_clicked();
        shooter.stop();
        std::printf("%s: longest time without events during the upgrade: %lld ms\n", skin.name,
                    static_cast<long long>(longestGap));
        settle();
        d->grab().save(prefix + QStringLiteral("firmware_after.png"));
        d->close();
        delete d;
        lumirak::driver_instance::destroy();
    }
    return 0;
}
