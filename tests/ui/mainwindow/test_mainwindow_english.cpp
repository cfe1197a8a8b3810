// The main window's calibration and tuning jobs in English against the virtual lidar (a K7
// mounted turned by one degree, scaled time): the password form with a wrong and a right
// password, the zero-calibration question, the typed angle, the save with its progress
// window and result, the threshold adjustment and the exposure questions. Every text a
// person sees while they run (the boxes and questions with their titles, the progress
// window, the password form, the actions the calibration relabels) must be free of Chinese.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include "dialogs/scandialog.h"
#include "live_rig.h"
#include "login_script.h"
#include "service/calibration/calibration_procedures.h"
#include "shell/settings_password.h"
#include "timing.h"

namespace {

bool isCjkChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

// The lines of `text` that hold a CJK character, named by where they were seen.
QStringList cjkLines(const QString& where, const QString& text)
{
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        for (const QChar c : line)
            if (isCjkChar(c)) {
                out << where + QStringLiteral(": ") + line;
                break;
            }
    return out;
}

}  // namespace

class MainWindowEnglishTest : public QObject, private LiveRig {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void calibrationAndTuningSpeakEnglish();

private:
    QAction* action(const char* name) { return w->findChild<QAction*>(QLatin1String(name)); }
    // The form's title, labels, fields' placeholders and buttons.
    static QStringList formTexts(QWidget* form);
    QStringList shownSoFar();  // the boxes and requests recorded since the last call

    QTranslator english;
    QStringList bad;
};

void MainWindowEnglishTest::initTestCase()
{
    QVERIFY(english.load(":/translations/cloudwend_en.qm"));
    QCoreApplication::installTranslator(&english);
    QSettings().setValue(QString::fromLatin1(cloudwend::kCalibrationPasswordKey),
                         cloudwend::hashSettingsPassword(QStringLiteral("Bench-Key7"), 1000));
}

void MainWindowEnglishTest::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&english);
    lumirak::timing::setScale(1.0);
}

QStringList MainWindowEnglishTest::formTexts(QWidget* form)
{
    QStringList out{form->windowTitle()};
    for (QLabel* l : form->findChildren<QLabel*>()) out << l->text();
    for (QPushButton* b : form->findChildren<QPushButton*>()) out << b->text() << b->toolTip();
    for (QLineEdit* e : form->findChildren<QLineEdit*>()) out << e->placeholderText() << e->toolTip();
    return out;
}

QStringList MainWindowEnglishTest::shownSoFar()
{
    QStringList out;
    for (const cloudwend::seam::Request& r : seam->requests) out << r.title << r.text;
    seam->clear();
    return out;
}

void MainWindowEnglishTest::calibrationAndTuningSpeakEnglish()
{
    lumirak::timing::setScale(0.1);
    lidarsim::SimConfig config;
    config.firmware = 0x0228;
    config.zeroOffsetDeg = 1.0;
    std::string error;
    QVERIFY2(startRig(&error, config), error.c_str());
    action("actionconnnect")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(w->revolutionCount() > 0, 5000);

    QStringList seen;  // printed at the end: what the test read
    const auto check = [this, &seen](const QString& where, const QStringList& texts) {
        for (const QString& t : texts) {
            if (!t.isEmpty()) seen << where + QStringLiteral(": ") + t;
            bad << cjkLines(where, t);
        }
    };

    // A wrong password, then the right one; the form is read each time.
    QStringList form;
    answerLoginForm(QStringLiteral("not-it"), false, [&](LoginForm* f) { form = formTexts(f); });
    action("actionUnlock")->setChecked(true);
    w->on_actionUnlock_triggered(true);
    QVERIFY(!form.isEmpty());
    check("password form", form);
    check("wrong password", shownSoFar());
    form.clear();
    answerLoginForm(QStringLiteral("bench-key7"), false, [&](LoginForm* f) { form = formTexts(f); });
    action("actionUnlock")->setChecked(true);
    w->on_actionUnlock_triggered(true);
    QVERIFY(action("actionlock") && action("actionlock")->isChecked());
    check("password form", form);
    check("unlock", shownSoFar());
    for (const char* name : {"actionlock", "actionAdd", "actionDis", "actionSave", "actionExchange", "actionAuto_Fix",
                             "actionrotate_right", "actionrotate_left"}) {
        if (QAction* a = action(name)) check(QString("action %1").arg(name), {a->text(), a->toolTip()});
    }

    // The zero-calibration question, declined.
    seam->reply.button = QMessageBox::No;
    action("actionAuto_Fix")->setChecked(true);
    w->on_actionAuto_Fix_triggered(true);
    const QStringList question = shownSoFar();
    QVERIFY(!question.isEmpty());
    check("auto calibration question", question);
    seam->reply.button = QMessageBox::Yes;

    // Eleven presses ask for the angle; the save shows its progress and its result.
    seam->reply.ok = true;
    seam->reply.number = 1.0;
    for (int i = 0; i < 11; ++i) action("actionrotate_right")->trigger();
    const QStringList angle = shownSoFar();
    QCOMPARE(angle.size(), 2);
    check("angle dialog", angle);
    ScanDialog* progress = w->findChild<ScanDialog*>();
    QVERIFY(progress);
    QStringList progressTexts;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (progress->isVisible() && !progressTexts.contains(progress->text())) progressTexts << progress->text();
    });
    watch.start(0);
    action("actionSave")->trigger();
    const QStringList saved = shownSoFar();
    QVERIFY2(!saved.isEmpty(), "no message after the save");
    check("calibration save", saved);
    QVERIFY2(saved.last().contains("saved"), qPrintable(saved.join("|")));  // the save went through

    // The threshold adjustment, with its progress window and result.
    if (!w->isConnected()) {
        action("actionconnnect")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w->isConnected(), 15000);
    }
    if (cloudwend::thresholdSupported(QStringLiteral("K7"))) {
        w->on_actionThresholdAdj_triggered();
        const QStringList threshold = shownSoFar();
        QVERIFY(!threshold.isEmpty());
        check("threshold adjustment", threshold);
    }
    watch.stop();
    QVERIFY(!progressTexts.isEmpty());
    check("progress window", progressTexts);

    // Exposure on and off: the question to keep the value and its answer.
    if (cloudwend::exposureSupported(QStringLiteral("K7"))) {
        if (QAction* lock = action("actionlock")) {
            lock->setChecked(false);
            w->on_actionUnlock_triggered(false);
        }
        action("actionExposure")->setChecked(true);
        w->on_actionExposure_triggered(true);
        action("actionExposure")->setChecked(false);
        w->on_actionExposure_triggered(false);
        check("exposure", shownSoFar());
    }

    qInfo().noquote() << seen.join(QLatin1Char('\n'));
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join("\n")));
    stopRig();
}

CLOUDWEND_UI_TEST_MAIN(MainWindowEnglishTest)
#include "test_mainwindow_english.moc"
