// The start-up dialog's connection checks on the chosen port, against the virtual lidar.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "selectui/connectiondoctordialog.h"
#include "script.h"
#include "selectui/selectui.h"
#include "virtual_lidar.h"

// Presses the dialog's check button for a chosen port and model and reads the report the resulting
// ConnectionDoctorDialog produces. runChecks() fills the form, starts the run and waits for its
// end, so the tests see a finished report. One test has a simulated lidar behind the port and one
// a path that does not exist; the last only inspects the request built from the form and runs no
// checks.
class SelectUiDoctorTest : public QObject {
    Q_OBJECT
    IsolatedStore store;

    // Returns nullptr if the button is missing or hidden, no dialog appears, or the run exceeds 30
    // seconds, so callers must test the result. The dialog is found as a child of d and must not
    // be used after d is gone.
    static ConnectionDoctorDialog* runChecks(SelectUI& d, const QString& port, const QString& model)
    {
        d.findChild<QComboBox*>(QStringLiteral("portcomboBox"))->setEditText(port);
        QComboBox* models = d.findChild<QComboBox*>(QStringLiteral("modelcomboBox"));
        models->setCurrentIndex(models->findText(model, Qt::MatchExactly | Qt::MatchCaseSensitive));
        QToolButton* button = d.findChild<QToolButton*>(QStringLiteral("doctorBtn"));
        // d itself is never shown, so isVisible() would be false here; isVisibleTo() asks whether
        // the button would appear along with d.
        if (!button || !button->isVisibleTo(&d)) return nullptr;
        button->click();
        auto* dialog = d.findChild<ConnectionDoctorDialog*>(QStringLiteral("ConnectionDoctorDialog"));
        if (!dialog) return nullptr;
        QSignalSpy done(dialog, &ConnectionDoctorDialog::checksFinished);
        // The running state is tested first because a run that has already ended sends no further
        // signal, and wait() would then sit out its full time and fail.
        if (dialog->isRunning() && !done.wait(30000)) return nullptr;
        return dialog;
    }

private slots:
    void init()
    {
        IsolatedStore::clear();
        SelectUI::setPortLister([] { return QStringList(); });
    }

    void healthyDeviceAnswersAndTheResultCopies()
    {
        QTemporaryDir dir;
        lidarsim::SimConfig config;  // K7
        // The report must name this rate, so the check below shows that the line speed was found
        // and not just that something answered.
        config.lineBaud = 230400;
        lidarsim::VirtualLidar sim(config);
        const QString port = dir.filePath(QStringLiteral("lidar"));
        std::string error;
        QVERIFY2(sim.startPty(port.toStdString(), &error), error.c_str());
        SelectUI d;
        ConnectionDoctorDialog* dialog = runChecks(d, port, QStringLiteral("K7"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        const QString text = dialog->reportText();
        QVERIFY2(text.contains(QStringLiteral("ok    lidar answers: a K7 (model code 5) answered at 230400 baud")),
                 qPrintable(text));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("doctorSummary"))->text().contains(QStringLiteral("K7")));
        QPushButton* copy = dialog->findChild<QPushButton*>(QStringLiteral("doctorCopyBtn"));
        QVERIFY(copy->isEnabled());
        copy->click();
        QVERIFY(QApplication::clipboard()->text().contains(text.trimmed()));
        // The checks leave the port free for the OK flow.
        QCOMPARE(cloudwend::doctor::checkPortOpens(port).verdict, cloudwend::doctor::Verdict::Ok);
        dialog->findChild<QPushButton*>(QStringLiteral("doctorCloseBtn"))->click();
        // Polls while events are processed, so a deletion deferred to the event loop counts too.
        // The dialog pointer must not be used from here on.
        QTRY_VERIFY(!d.findChild<ConnectionDoctorDialog*>());
    }

    // A failed first check ends the sequence: the report gives a fix for the missing port and has
    // no line about the lidar answering.
    void missingPortSaysWhy()
    {
        QTemporaryDir dir;
        SelectUI d;
        ConnectionDoctorDialog* dialog = runChecks(d, dir.filePath(QStringLiteral("ttyUSB7")), QStringLiteral("K7"));
        QVERIFY(dialog);
        const QString text = dialog->reportText();
        QVERIFY2(text.contains(QStringLiteral("FAIL  port exists")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("fix: ")));
        QVERIFY(!text.contains(QStringLiteral("lidar answers")));
    }

    void userEntryRateIsTriedFirst()
    {
        SelectUI d;
        // Passes a rate along with the port and model; it must replace the model's own in the
        // request and lead the list of rates to probe. Nothing is opened, so the port need not
        // exist.
        d.preselect(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("K7"), 460800);
        const cloudwend::doctor::Request r = d.doctorRequest();
        QCOMPARE(r.port, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(r.model.baud, 460800);
        QCOMPARE(cloudwend::doctor::probeBaudRates(r.model).front(), 460800);
    }
};

QTEST_MAIN(SelectUiDoctorTest)
#include "test_selectui_doctor.moc"
