// Every service job of the settings dialog in English against the virtual lidar (two boards,
// state folder, scaled time): module read and write, base page read and write, the voltage
// test, a two-board upgrade and the console maintenance words. Every text a person sees
// while they run (the log views, every box and question, the window title, the labels of
// the tabs the jobs fill) must be free of Chinese; device data (serial text, the keys the
// device sends) is ASCII anyway.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>

#include "firmware/firmware_package.h"
#include "lumirak_driver.h"
#include "program_image.h"
#include "settingsdialog/settingsdialog.h"
#include "startup/startup_settings.h"
#include "temp_files.h"
#include "test_env.h"
#include "timing.h"
#include "virtual_lidar.h"

namespace {

// The same pair goes into the UI settings store and into the key file given to the sealing tool,
// so change it only here. Two different pairs would leave the dialog with a key the packages were
// not sealed with.
const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kIvHex = "000102030405060708090a0b0c0d0e0f";

// Besides the ideographs, the ranges take in CJK punctuation and the fullwidth forms, so a
// fullwidth colon (U+FF1A) left in an otherwise English text counts too. The test looks at one
// UTF-16 unit at a time; surrogate halves match none of the ranges.
bool isCjk(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

// The lines of `text` that hold a CJK character.
QStringList chineseLines(const QString& where, const QString& text)
{
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        for (const QChar c : line) {
            if (isCjk(c)) {
                // One hit is enough: the line is reported once, however many such characters it
                // holds, with `where` in front to tell which widget or box it came from.
                out << where + QStringLiteral(": ") + line;
                break;
            }
        }
    }
    return out;
}

}  // namespace

class SettingsDialogEnglishTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyJobSpeaksEnglish();

private:
    // `image` and `name` are file names inside `dir`, while `words` is passed to the tool
    // unchanged. key.txt and the image must already be on disk.
    void seal(const QString& image, const QString& words, const QString& name);
    QStringList shownTexts(SettingsDialog& d, const SeamRecorder& seam) const;

    // Holds the images, key file, sealed packages, simulator state and port path, and is deleted
    // together with the test object.
    QTemporaryDir dir;
    // A member because installTranslator() takes no ownership: the object has to live for as long
    // as texts are looked up.
    QTranslator english;
};

void SettingsDialogEnglishTest::initTestCase()
{
    lumirak::timing::setScale(0.2);
    // Loaded and installed before a dialog exists, since tr() looks a text up at the moment it is
    // called; labels set earlier would keep their source language. A failed load ends the setup
    // here instead of showing up later as a long list of Chinese texts.
    QVERIFY(english.load(":/translations/cloudwend_en.qm"));
    QCoreApplication::installTranslator(&english);
    {
        // The inner scope destroys the QSettings object, which writes pending values out before
        // anything else opens the store.
        std::unique_ptr<QSettings> s(cloudwend::openUiSettingsStore());
        s->setValue(firmware::kKeySetting, kKeyHex);
        s->setValue(firmware::kIvSetting, kIvHex);
    }
    QFile key(dir.path() + "/key.txt");
    QVERIFY(key.open(QIODevice::WriteOnly));
    // Key on the first line, IV on the second. The file is closed before seal() runs, because
    // another process reads it and buffered bytes would not be there yet.
    key.write(QByteArray(kKeyHex) + "\n" + kIvHex + "\n");
    key.close();
    QByteArray module(65536, '\0'), base(32768, '\0');
    // The pattern makes neighbouring 256-byte blocks differ: byte 0 is 7, byte 1 is 36, and byte
    // 256 is 7 + 7424 + 1 = 7432, which is 8 once cut to a char. The base image starts from 3
    // instead, so the two images cannot be mistaken for each other.
    for (int i = 0; i < module.size(); ++i) module[i] = static_cast<char>(7 + i * 29 + (i >> 8));
    for (int i = 0; i < base.size(); ++i) base[i] = static_cast<char>(3 + i * 29 + (i >> 8));
    // Has to follow the fill loops, which would overwrite the table.
    module = testing_support::withVectorTable(module);  // images a board can start
    base = testing_support::withVectorTable(base);
    QVERIFY(testing_support::writeFile(dir.path() + "/m.bin", module));
    QVERIFY(testing_support::writeFile(dir.path() + "/b.bin", base));
    seal("m.bin", "1,2,0x01000000", "K7-M-H01V02R40-1.lumirak");
    seal("b.bin", "3,4,0", "K7-P-H01V02R40-1.lumirak");
}

// Undoes what is global to the process: the installed translator, the shared driver instance and
// the time scale.
void SettingsDialogEnglishTest::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&english);
    lumirak::driver_instance::destroy();
    lumirak::timing::setScale(1.0);
}

void SettingsDialogEnglishTest::seal(const QString& image, const QString& words, const QString& name)
{
    QProcess p;
    p.start(CLOUDWEND_CLI, {"package", "seal", "--image", dir.path() + "/" + image, "--words", words, "--out",
                            dir.path() + "/" + name, "--key-file", dir.path() + "/key.txt"});
    // False both when the tool cannot start and when it takes longer than 30 seconds. The exit
    // code is checked separately, with the tool's error output as the failure message.
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

// Reads what the widgets hold now plus every request recorded so far. The recorder is never
// cleared in this test, so a box raised by one job is seen again in the checks after later jobs.
QStringList SettingsDialogEnglishTest::shownTexts(SettingsDialog& d, const SeamRecorder& seam) const
{
    QStringList bad;
    bad << chineseLines("log", d.updatelog->toPlainText());
    bad << chineseLines("voltage log", d.checkTextEdit->toPlainText());
    bad << chineseLines("title", d.windowTitle());
    // A box is gone by the time a job has returned, so its words are taken from the recorder and
    // not from a widget.
    for (const cloudwend::seam::Request& r : seam.requests) {
        bad << chineseLines("box", r.text);
        bad << chineseLines("box detail", r.informative);
        bad << chineseLines("box title", r.title);
    }
    for (int i = 0; i < d.SettingsTable_widget->count(); ++i) {
        bad << chineseLines("tab", d.SettingsTable_widget->tabText(i));
        // findChildren() searches the whole subtree, and the loop visits each tab page, so labels
        // on pages not in front are covered too.
        for (QLabel* label : d.SettingsTable_widget->widget(i)->findChildren<QLabel*>())
            bad << chineseLines("label", label->text());
    }
    for (QToolButton* b : d.findChildren<QToolButton*>()) bad << chineseLines("button", b->text());
    return bad;
}

void SettingsDialogEnglishTest::everyJobSpeaksEnglish()
{
    const QString state = dir.path() + "/state";
    QDir().mkpath(state);
    lidarsim::SimConfig c;
    c.console.boards = lidarsim::BoardLayout::Two;
    c.stateDir = state.toStdString();
    c.console.stateDir = c.stateDir;
    // Declared before the recorder and the dialog, so it is destroyed after them and the port
    // stays served while the dialog exists.
    lidarsim::VirtualLidar sim(c);
    const QString port = dir.path() + "/tty";
    std::string error;
    QVERIFY2(sim.startPty(port.toStdString(), &error), error.c_str());

    SeamRecorder seam;
    // Preset answer for the questions the jobs ask; nobody is there to press a button.
    seam.reply.button = QMessageBox::Yes;
    SettingsDialog d;
    Settings s;
    s.model = QStringLiteral("K7");
    s.port = port;
    s.number = 230400;
    s.deviceText = QStringLiteral("2024061200000042");
    d.globalSettingsChangedSlot(s);
    for (int i = 0; i < 3; ++i) d.SettingsTable_widget->widget(i)->setEnabled(true);
    d.show();

    QStringList bad;
    // Called after each job, while its texts are still in place. An entry reads like "module read
    // / log: ..." and so names job, place and line.
    auto check = [&](const char* job) {
        for (const QString& line : shownTexts(d, seam)) bad << QString::fromLatin1(job) + QStringLiteral(" / ") + line;
    };

    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::ModuleTab);
    d.on_oktoolButton_clicked();
    // Guards against an empty pass: a job that filled nothing would leave few texts to check. It
    // also relies on the job being finished when the slot returns.
    QVERIFY(!d.moduleEdits.value("Period")->text().isEmpty());
    check("module read");
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    // setText() does not emit editingFinished, so the slot is called by hand, as if the word had
    // been typed and confirmed.
    d.on_firmwarelineEdit_editingFinished();
    d.moduleCombos.value("Flag_SN_Deal")->setCurrentIndex(0);
    d.moduleCombos.value("Flag_GN_Deal")->setCurrentIndex(1);
    d.on_updatetoolButton_clicked();
    check("module write");

    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::BaseTab);
    d.on_oktoolButton_clicked();
    QVERIFY(d.isBaseConfigRead());
    check("base page read");
    // The write word is entered again because a finished write takes the permission away.
    d.firmwarelineEdit->setText("HOLLOW LANTERNS");
    d.on_firmwarelineEdit_editingFinished();
    d.baseEdits.value("MotorPUL")->setText("55");
    d.on_updatetoolButton_clicked();
    check("base page write");

    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::VoltageTab);
    d.on_oktoolButton_clicked();
    QVERIFY(!d.loadVoltagelineEdit->text().isEmpty());
    check("voltage test");

    for (const char* word : {"QUARTZLOCK", "QUILT"}) {
        d.firmwarelineEdit->setText(word);
        d.on_firmwarelineEdit_editingFinished();
        check(word);
    }

    // The reply for the file chooser must be set before the open button is clicked. It names only
    // the K7-P package, although both boards are ticked; the K7-M package lies in the same folder.
    seam.reply.text = dir.path() + "/K7-P-H01V02R40-1.lumirak";
    d.UpgradeMastercheckBox->setChecked(true);
    d.UpgradePlatformcheckBox->setChecked(true);
    d.openFirmwaretoolButton->click();
    d.SettingsTable_widget->setCurrentIndex(SettingsDialog::FirmwareTab);
    d.on_oktoolButton_clicked();
    // Shows that the upgrade got as far as its verified message, in English; on failure the whole
    // log is printed.
    QVERIFY2(d.updatelog->toPlainText().contains("verified"), qPrintable(d.updatelog->toPlainText()));
    check("upgrade");

    // Entries start with the job name, so only repeats within one job collapse. A log line still
    // present after two jobs counts twice in the total below.
    bad.removeDuplicates();
    // One line each: a long failure message would be cut.
    for (const QString& line : bad) qWarning().noquote() << "still Chinese:" << line;
    QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("%1 texts still Chinese").arg(bad.size())));
    d.close();
    // Done while the local simulator still exists. cleanupTestCase() destroys the driver too,
    // which covers a run that left this function early on a failed check.
    lumirak::driver_instance::destroy();
}

CLOUDWEND_UI_TEST_MAIN(SettingsDialogEnglishTest)
#include "test_settingsdialog_english.moc"
