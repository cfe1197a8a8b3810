// The main window's About box and client update: the box's texts, the update action reachable
// from it, and the whole update started from the window against a local update server, with a
// temporary program file in place of the running one.
#include "lumirak_driver.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTranslator>
#include <QtTest>

#include "update/client_update.h"
#include "http_test_server.h"
#include "mainwindow/mainwindow.h"
#include "signing.h"
#include "temp_files.h"
#include "test_env.h"

namespace {
const QByteArray kOldProgram = "#!/bin/sh\necho 'Cloudwend 6.0'\n";
// When run, this script writes "7.2" to a file named started in its own directory, so a test can
// tell that the new program was really executed and not just copied into place.
const QByteArray kNewProgram = "#!/bin/sh\necho 'Cloudwend 7.2'\necho 7.2 > \"$(dirname \"$0\")/started\"\n";

using testing_support::readFile;
using testing_support::writeFile;
}  // namespace

// The server and the signing key live for the whole run, while the install directory and the
// window are made anew for each test and each data row.
class UpdateWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The version set here is what the served lists are measured against: V06R00 counts as 6.0
        // and so as current, while V07R02 is offered as 7.2.
        QCoreApplication::setApplicationName("Cloudwend");
        QCoreApplication::setApplicationVersion("6.0");
        QCoreApplication::setOrganizationDomain("cloudwend.example");
        lumirak::driver_instance::create();
        QVERIFY(server_.start());
        QVERIFY(signer_.valid());
        server_.serve("/u/client/linux/Cloudwend_V07R02", kNewProgram);
        // The signature is made over the file name as well as the content, so both have to match
        // what is served one line up.
        server_.serve("/u/client/linux/Cloudwend_V07R02.sig", signer_.sign("Cloudwend_V07R02", kNewProgram));
    }
    void init()
    {
        install_.reset(new QTemporaryDir);
        QVERIFY(writeFile(target(), kOldProgram));
        // noKeyRefusesBeforeDownloading() saves another source after the window exists and expects
        // it to count, so the window has to read the source when a check runs, not when it is
        // built.
        cloudwend::update::saveSource({server_.url("/u"), QString::fromUtf8(signer_.publicPem())});
        w_.reset(new MainWindow);
        w_->setUpdateTarget(target());
        // Supplies the model that the About text is expected to end with.
        w_->DeviceStatusInfo("K7", "     [待机] 型号: K7", "2024", 0, 0, true);
    }
    void cleanup() { w_.reset(); }

    void aboutBoxLeadsToTheUpdate()
    {
        QAction* help = w_->findChild<QAction*>("actionhelp");
        QAction* update = w_->findChild<QAction*>("actionupdate");
        QVERIFY(help->isEnabled());
        QVERIFY(update->isEnabled());
        SeamRecorder seam;
        help->trigger();
        QCOMPARE(seam.requests.size(), 1);
        QCOMPARE(seam.requests[0].title, QString("about"));
        const QString text = seam.requests[0].text;
        QVERIFY2(text.contains("support@cloudwend.example"), qPrintable(text));
        QVERIFY(text.contains("<br>Software Version: 6.0<br>SDK Version: 1.4.0<br> Model: K7"));
    }

    // List -> outcome of one check started from the window.
    void checks_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("lastMessage");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("latest") << QByteArray("V06R00\r\n") << int(QMessageBox::Yes) << "Cloudwend 已是最新版本."
                                << false;
        // The question itself is the last message here, because answering No must bring up nothing
        // more.
        QTest::newRow("declined") << QByteArray("V07R02\r\n") << int(QMessageBox::No) << "是否要更新 Cloudwend 到 7.2"
                                  << false;
        QTest::newRow("no list") << QByteArray() << int(QMessageBox::Yes) << "Error: File Not Found" << false;
        // Only V07R02 is served as a program, so picking V06R09 from this list could not lead to
        // the replaced file.
        QTest::newRow("updated") << QByteArray("V06R09\r\nV07R02\r\n") << int(QMessageBox::Yes)
                                 << "更新完成... 将重启..... " << true;
    }
    void checks()
    {
        QFETCH(QByteArray, list);
        QFETCH(int, answer);
        QFETCH(QString, lastMessage);
        QFETCH(bool, replaced);
        // An empty list stands for a missing one and is answered with 404.
        server_.serve("/u/client/update.txt", list, list.isEmpty() ? 404 : 200);
        SeamRecorder seam;
        seam.reply.button = static_cast<QMessageBox::StandardButton>(answer);
        w_->findChild<QAction*>("actionupdate")->trigger();
        // The check runs asynchronously. Waiting for the last text, not the first, carries the
        // "updated" row past the question to the completion message.
        QTRY_VERIFY_WITH_TIMEOUT(!seam.texts.isEmpty() && seam.texts.last() == lastMessage, 10000);
        QTest::qWait(replaced ? 0 : 1500);  // no download starts afterwards
        // A replaced program means two texts, the question and the completion message. The other
        // rows stop after one.
        QCOMPARE(seam.texts.size(), replaced ? 2 : 1);
        if (replaced) {
            QCOMPARE(readFile(target()), kNewProgram);
            QCOMPARE(readFile(install_->path() + "/backup_cloudwend"), kOldProgram);
            // The restarted script runs as a separate process, so its file is polled for. The
            // newline comes from echo.
            QTRY_COMPARE_WITH_TIMEOUT(readFile(install_->path() + "/started"), QByteArray("7.2\n"), 10000);
        } else {
            QCOMPARE(readFile(target()), kOldProgram);
            QVERIFY(!QFile::exists(install_->path() + "/Cloudwend_V07R02"));
        }
        // The check is free again.
        seam.clear();
        // The recorder was emptied first, so a text can only come from this second check; a window
        // still busy with the first would time out.
        w_->findChild<QAction*>("actionupdate")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!seam.texts.isEmpty(), 10000);
    }

    void englishTexts()
    {
        QTranslator english;
        QVERIFY(english.load(":/translations/cloudwend_en.qm"));
        QCoreApplication::installTranslator(&english);
        // This list ends in a bare newline where the rows of checks() use CRLF, so both line
        // endings have to be understood.
        server_.serve("/u/client/update.txt", "V06R00\n");
        SeamRecorder seam;
        w_->findChild<QAction*>("actionupdate")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!seam.requests.isEmpty(), 10000);
        // Removed before the comparisons, since a failing QCOMPARE leaves the method at once and
        // the other tests expect the untranslated texts.
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(seam.requests[0].title, QString("No update available"));
        QCOMPARE(seam.requests[0].text, QString("Cloudwend is latest version."));
    }

    void noKeyRefusesBeforeDownloading()
    {
        cloudwend::update::saveSource({server_.url("/u"), QString()});
        server_.serve("/u/client/update.txt", "V07R02\n");
        SeamRecorder seam;
        seam.reply.button = QMessageBox::Yes;
        w_->findChild<QAction*>("actionupdate")->trigger();
        // The first text is the question, answered with Yes; the second is the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(seam.texts.size() == 2, 10000);
        QVERIFY2(seam.texts[1].contains("public key"), qPrintable(seam.texts[1]));
        QCOMPARE(readFile(target()), kOldProgram);
        // The untouched program must be the sole file, so neither a download nor a backup was left
        // beside it.
        QCOMPARE(QDir(install_->path()).entryList(QDir::Files), QStringList{"cloudwend"});
    }

private:
    QString target() const { return install_->path() + "/cloudwend"; }
    HttpTestServer server_;
    TestSigner signer_;
    std::unique_ptr<QTemporaryDir> install_;
    // Declared after install_, so it is destroyed first and the window never outlives the
    // directory it updates.
    std::unique_ptr<MainWindow> w_;
};

CLOUDWEND_UI_TEST_MAIN(UpdateWindowTest)
#include "test_update_window.moc"
