// Pictures of every tab of the settings dialog in Chinese and English, with sample values:
//   settingsdialog_screenshot OUTDIR
// writes OUTDIR/settings_<zh|en>_<tab>.png. Run under xvfb-run.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QTranslator>

#include "settingsdialog.h"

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
    int n = 0;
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
        for (QComboBox* c : d.moduleCombos) c->setCurrentIndex(c->count() - 1);
        d.baseEdits.value(QStringLiteral("SerialNUM"))->setText(QStringLiteral("1234567890123456"));
        for (QComboBox* c : d.baseCombos) c->setCurrentIndex(0);
        for (int i = 0; i < tabs.size(); ++i) {
            d.SettingsTable_widget->setCurrentIndex(i);
            for (int k = 0; k < 10; ++k) {
                QCoreApplication::processEvents();
                QThread::msleep(20);
            }
            d.grab().save(QStringLiteral("%1/settings_%2_%3.png").arg(out, lang, tabs[i]));
        }
    }
    return 0;
}
