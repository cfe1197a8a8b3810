// Not a test: the main window with its About box open, saved as a picture. Run it under a
// virtual X server:  xvfb-run -s "-screen 0 1600x1000x24" about_screenshot out.png
#include "lumirak_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "update/client_update.h"
#include "mainwindow/mainwindow.h"
#include "test_env.h"

// Drives the window by timers counted from just before the event loop starts: the About action at
// 500 ms, the first picture and a click on the update button at 2000 ms, a second picture at 3500
// ms. Without a server argument the run ends there, after about 3.7 s; with one, and a Yes button
// in the box, it accepts, takes a third picture 3 s later, cancels and quits at about 7 s. The
// exit code tells only whether the first picture was saved.
int main(int argc, char** argv)
{
    isolateSettings();
    QApplication app(argc, argv);
    app.setStyle("Fusion");
    QCoreApplication::setApplicationName("Cloudwend");
    QCoreApplication::setApplicationVersion("6.0");
    QCoreApplication::setOrganizationDomain("cloudwend.example");
    const QString out = argc > 1 ? argv[1] : "about.png";
    const QString server = argc > 2 ? argv[2] : QString();
    if (!server.isEmpty()) cloudwend::update::saveSource({server, QStringLiteral("/nonexistent/key.pem")});
    lumirak::driver_instance::create();
    // Stays 1, a failure, if the loop ends before the first picture is taken.
    int rc = 1;
    {
        // The inner block destroys the window before the driver instance is destroyed below.
        MainWindow w;
        w.setUpdateTarget("/nonexistent/cloudwend");
        w.DeviceStatusInfo("K7F", "     [待机] 型号: K7F", "2024061200000042", 0, 10.4, true);
        w.showMaximized();
        w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        QTimer::singleShot(500, [&] { w.findChild<QAction*>("actionhelp")->trigger(); });
        QTimer::singleShot(2000, [&] {
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            rc = shot.save(out) ? 0 : 1;
            std::printf("saved %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
            // Then the way on: the box's update button, and what the check answers.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (auto* b = box->findChild<QAbstractButton*>("aboutUpdateButton")) b->click();
        });
        // The suffix takes the place of ".png": about.png gives about-update.png. An output name
        // without ".png" would come back unchanged, and the later pictures would overwrite the
        // first.
        auto save = [&](const char* suffix) {
            const QString name = QString(out).replace(".png", suffix);
            QGuiApplication::primaryScreen()->grabWindow(0).save(name);
            std::printf("saved %s\n", qPrintable(name));
        };
        QTimer::singleShot(3500, [&] {
            save(server.isEmpty() ? "-update.png" : "-question.png");
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (server.isEmpty() || !box || !box->button(QMessageBox::Yes)) {
                // Closing the modal box first lets any nested event loop it runs return before the
                // quit.
                if (box) box->done(0);
                QTimer::singleShot(200, &app, &QApplication::quit);
                return;
            }
            box->button(QMessageBox::Yes)->click();
            QTimer::singleShot(3000, [&] {
                save("-progress.png");
                if (auto* dialog = w.findChild<QProgressDialog*>("updateProgress")) dialog->cancel();
                QTimer::singleShot(500, &app, &QApplication::quit);
            });
        });
        app.exec();
    }
    lumirak::driver_instance::destroy();
    return rc;
}
