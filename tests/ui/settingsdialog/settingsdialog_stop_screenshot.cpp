// Pictures of the firmware tab stopping an upgrade, in English and in both skins of the
// main window:
//   settingsdialog_stop_screenshot OUTDIR PORT PACKAGE KEYFILE [MODEL]
// PORT: a two-board virtual lidar (lidarsim --state-dir ...); PACKAGE: the base package of
// a pair (the module package beside it); KEYFILE: the package key, then the IV. At about
// half way the tab is grabbed with its one progress bar and Execute reading "Stop"
// (stop_<skin>_half.png); Stop is pressed and the tab grabbed with the held request in the
// log (stop_<skin>_held.png); the outcome box is grabbed over the tab
// (stop_<skin>_box.png) and the tab after the run (stop_<skin>_after.png). Every box is
// answered Yes/OK and its text printed. Run under xvfb-run; not a test.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <cstdio>

#include "firmware/firmware_package.h"
#include "lumirak_driver.h"
#include "settingsdialog/settingsdialog.h"
#include "shell/firmware_settings.h"
#include "shell/message_seam.h"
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
    if (argc < 5) {
        std::fprintf(stderr, "usage: settingsdialog_stop_screenshot OUTDIR PORT PACKAGE KEYFILE [MODEL]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    const QString package = QString::fromLocal8Bit(argv[3]);
    const QString model = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("K7");
    QDir().mkpath(out);
    QTranslator english;
    if (!english.load(QStringLiteral(":/translations/cloudwend_en.qm"))) return 3;
    QCoreApplication::installTranslator(&english);
    {
        QFile f(QString::fromLocal8Bit(argv[4]));
        if (!f.open(QIODevice::ReadOnly)) return 4;
        const QList<QByteArray> lines = f.readAll().split('\n');
        firmware::PackageKey key;
        if (lines.size() < 2 || !firmware::parseHex16(lines[0].trimmed().toStdString(), &key.key) ||
            !firmware::parseHex16(lines[1].trimmed().toStdString(), &key.iv))
            return 4;
        key.set = true;
        QString error;
        if (!cloudwend::savePackageKey(key, &error)) return 4;
    }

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
        const QString prefix = QStringLiteral("%1/stop_%2_").arg(out, QString::fromLatin1(skin.name));
        // The outcome box is grabbed over the tab before it is answered.
        cloudwend::seam::setHandler([d, prefix](const cloudwend::seam::Request& r) {
            std::printf("box: %s\n", qPrintable(r.text));
            std::fflush(stdout);
            if (r.text.startsWith(QStringLiteral("Upgrade stopped"))) {
                for (QMessageBox* box : d->findChildren<QMessageBox*>()) {
                    if (box->text() != r.text) continue;
                    box->show();
                    box->move(d->mapToGlobal(QPoint((d->width() - box->width()) / 2, (d->height() - box->height()) / 2)));
                    settle();
                    QPixmap shot = d->grab();
                    QPainter p(&shot);
                    p.drawPixmap(d->mapFromGlobal(box->mapToGlobal(QPoint(0, 0))), box->grab());
                    p.end();
                    shot.save(prefix + QStringLiteral("box.png"));
                    box->hide();
                }
            }
            cloudwend::seam::Reply reply;
            reply.button = r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
            reply.ok = true;
            return reply;
        });
        Settings s;
        s.model = model;
        s.port = port;
        s.number = 230400;
        s.deviceText = QStringLiteral("2024061200000042");
        d->globalSettingsChangedSlot(s);
        for (int i = 0; i < 3; ++i) d->SettingsTable_widget->widget(i)->setEnabled(true);
        d->show();
        d->SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
        d->UpgradeMastercheckBox->setChecked(true);
        d->UpgradePlatformcheckBox->setChecked(true);
        d->firmwarelineEdit->setText(package);
        settle();
        bool half = false, held = false;
        QTimer shooter;
        QObject::connect(&shooter, &QTimer::timeout, [&] {
            const QProgressBar* bar = d->progressBar;
            if (!d->isUpgradeRunning() || bar->maximum() != 1000) return;
            if (!half && bar->value() >= 500) {
                half = true;
                std::printf("%s: half way at %d/1000, Execute reads \"%s\"\n", skin.name, bar->value(),
                            qPrintable(d->oktoolButton->text()));
                d->grab().save(prefix + QStringLiteral("half.png"));
                d->oktoolButton->click();
                return;
            }
            if (half && !held) {
                held = true;
                settle();
                d->grab().save(prefix + QStringLiteral("held.png"));
            }
        });
        shooter.start(50);
        d->on_oktoolButton_clicked();
        shooter.stop();
        settle();
        std::printf("%s: after the run the bar reads %d/%d\n", skin.name, d->progressBar->value(), d->progressBar->maximum());
        d->grab().save(prefix + QStringLiteral("after.png"));
        std::printf("%s log:\n%s\n", skin.name, qPrintable(d->updatelog->toPlainText()));
        cloudwend::seam::setHandler({});
        d->close();
        delete d;
        lumirak::driver_instance::destroy();
    }
    return 0;
}
