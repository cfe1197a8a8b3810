// Pictures of every tab of the settings dialog in Chinese and English, with sample values:
//   settingsdialog_screenshot OUTDIR [PORT]
// writes OUTDIR/settings_<zh|en>_<tab>.png and the password form (settings_<zh|en>_login.png;
// it asks for a new password while none is stored). Run under xvfb-run. With PORT (a virtual lidar
// with two boards), the module and base tabs show what Execute read from it.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QTranslator>

#include "settingsdialog/loginform.h"
#include "settingsdialog/settingsdialog.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    SettingsDialog d;
    Settings s;
    s.model = QStringLiteral("K7");
    s.port = QStringLiteral("/dev/ttyUSB0");
    d.globalSettingsChangedSlot(s);
    for (int i = 0; i < 3; ++i) d.SettingsTable_widget->widget(i)->setEnabled(true);
    const bool live = argc > 2;
    if (live) {
        s.port = QString::fromLocal8Bit(argv[2]);
        s.number = 230400;
        d.globalSettingsChangedSlot(s);
    }
    int n = 0;
    if (!live)
        for (auto it = d.moduleEdits.begin(); it != d.moduleEdits.end(); ++it) it.value()->setText(QString::number(100 + n++));
    d.updatelog->appendPlainText(QStringLiteral("HOLLOW LANTERNS"));
    d.show();
    QTranslator english;
    const QStringList tabs = {"module", "base", "voltage", "firmware", "update"};
    for (const QString& lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        if (lang == QLatin1String("en")) {
            english.load(QStringLiteral(":/translations/cloudwend_en.qm"));
            QCoreApplication::installTranslator(&english);
            QCoreApplication::processEvents();
        }
        // A language change clears the combo boxes; show some selections.
        if (live) {
            for (int tab : {0, 1}) {
                d.SettingsTable_widget->setCurrentIndex(tab);
                d.on_oktoolButton_clicked();
            }
        } else {
            for (QComboBox* c : d.moduleCombos) c->setCurrentIndex(c->count() - 1);
            d.baseEdits.value(QStringLiteral("SerialNUM"))->setText(QStringLiteral("1234567890123456"));
            for (QComboBox* c : d.baseCombos) c->setCurrentIndex(0);
        }
        for (int i = 0; i < tabs.size(); ++i) {
            d.SettingsTable_widget->setCurrentIndex(i);
            for (int k = 0; k < 10; ++k) {
                QCoreApplication::processEvents();
                QThread::msleep(20);
            }
            d.grab().save(QStringLiteral("%1/settings_%2_%3%4.png").arg(out, lang, tabs[i], live ? "_live" : ""));
        }
        LoginForm* form = d.loginForm();
        form->show();
        form->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("secret"));
        for (int k = 0; k < 10; ++k) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        form->grab().save(QStringLiteral("%1/settings_%2_login.png").arg(out, lang));
        form->hide();
    }
    return 0;
}
