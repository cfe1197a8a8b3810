// Cloudwend entry: application identity, logging, crash handling, the drag filter, the
// process-wide driver, then the start-up dialog and the main window.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QTextCodec>
#include <QTranslator>
#include <cstdio>
#include <cstring>

#include "shell/c_numbers.h"
#include "shell/appinit.h"
#include "update/client_update.h"
#include "shell/crash_handler.h"
#include "dialogs/crash_report.h"
#include "shell/driver_owner.h"
#include "shell/driver_teardown.h"
#include "startup/launch_options.h"
#include "logging.h"
#include "lumirak_driver.h"
#include "mainwindow/mainwindow.h"
#include "acquisition/meta_types.h"
#include "startup/model_selection.h"
#include "selectui/selectui.h"
#include "startup/startup_settings.h"

#ifndef CLOUDWEND_ORGANISATION_DOMAIN
// Fallback used when the build does not define the domain itself; the About box composes its mail
// and web addresses from it.
#define CLOUDWEND_ORGANISATION_DOMAIN "lumirak.example"
#endif

namespace {

// Shared by the normal start and the crash report. It needs the QApplication object, and it must
// run before settings are read: a QSettings built without arguments, as the calibration login
// does, finds its store through these organisation and application names.
void setIdentity()
{
    // In Qt 5, fromLocal8Bit and qPrintable convert through this codec, so text converted after
    // this call is UTF-8 whatever the system locale says. main decodes its argument list earlier,
    // with the system's own codec.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app.png")));
    QCoreApplication::setOrganizationName(QStringLiteral("TVX"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(CLOUDWEND_ORGANISATION_DOMAIN));
    QCoreApplication::setApplicationName(QString::fromLatin1(cloudwend::update::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(cloudwend::update::kApplicationVersion));
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// `cloudwend --crash-report <code> <address>`: started by the crash handler of a run that
// died; shows the apology box in the language the user chose.
int runCrashReport(QApplication& app, int argc, char** argv)
{
    setIdentity();
    // A missing argument becomes "0", so the box can be shown even when the process is started
    // with the switch alone.
    const QString code = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("0");
    const QString address = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("0");
    QTranslator translator;
    // The texts in the source are Chinese, so only English needs a translation file. The
    // translator lives on this stack frame and therefore outlasts the modal box; if loading fails,
    // the box appears in Chinese.
    if (cloudwend::loadUiSettings().language == QLatin1String(cloudwend::kLanguageEnglish) &&
        translator.load(QStringLiteral(":/translations/cloudwend_en.qm")))
        app.installTranslator(&translator);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        // Nobody could press OK on an invisible box.
        std::fprintf(stderr, "%s\n", qPrintable(cloudwend::crashReportText(code, address)));
        return 0;
    }
    cloudwend::showCrashReport(code, address);
    return 0;
}

}  // namespace

// Returns 0 for version, help and a cancelled start-up dialog, 2 for bad arguments, and otherwise
// what the event loop returns.
int main(int argc, char* argv[])
{
    // Usage questions are answered before any window system is needed.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const cloudwend::LaunchOptions options = cloudwend::parseLaunchOptions(arguments);
    // A version request combined with a bad argument falls through to the error branch below and
    // ends with 2.
    if (options.version && options.error.isEmpty()) {
        std::printf("%s %s\n", cloudwend::update::kApplicationName, cloudwend::update::kApplicationVersion);
        return 0;
    }
    // Help wins over an error for the exit code: with both, the error goes to stderr, the usage to
    // stdout, and the result is 0. With an error alone, both go to stderr and the result is 2.
    if (options.help || !options.error.isEmpty()) {
        if (!options.error.isEmpty()) std::fprintf(stderr, "cloudwend: %s\n", qPrintable(options.error));
        std::fprintf(options.help ? stdout : stderr, "%s", qPrintable(cloudwend::launchUsage()));
        return options.help ? 0 : 2;
    }

    QApplication app(argc, argv);
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment
    // QApplication has already removed the switches it understands from argc and argv, so the
    // indexes count what is left. The branch comes before logging, crash handler and driver are
    // set up, so the reporting process starts none of them. parseLaunchOptions above has to accept
    // this switch without an error, or the process would end before reaching this line.
    if (argc > 1 && std::strcmp(argv[1], cloudwend::crash::kCrashReportSwitch) == 0)
        return runCrashReport(app, argc, argv);

    setIdentity();
    cloudwend::initLogging(argc, argv);
    const QString appPath = argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString();

    cloudwend::crash::Options crashOptions;
    // The handler starts this same executable again, with the crash-report switch.
    crashOptions.reportProgram = QCoreApplication::applicationFilePath().toStdString();
    crashOptions.teardown = &cloudwend::teardownDriver;
    cloudwend::crash::install(crashOptions);

    AppInit::Instance()->start();
    cloudwend::DriverOwner::instance().ensure();
    // Qt can queue a signal's arguments between threads only if their types are registered, so
    // this comes before the window and its connections are created.
    cloudwend::registerMetaTypes();

    int exitCode = 0;
    // Neither object has a parent, so both are deleted by hand at the end, also when the dialog is
    // cancelled.
    auto* dialog = new SelectUI;
    auto* window = new MainWindow;
    dialog->preselect(options.port, options.model, options.baud, options.intensity);
    dialog->show();
    // Queued: it runs once the dialog's own event loop has shown it.
    if (options.connect) QMetaObject::invokeMethod(dialog, "on_okBtn_clicked", Qt::QueuedConnection);
    const int result = dialog->exec();
    if (result == QDialog::Accepted) {
        window->adoptStartupDialog(dialog, false);
        window->setAppPath(appPath);
        window->showMaximized();
        if (options.connect) {
            // The lookup goes by object name, and the spelling with three n's has to match the
            // action's. If nothing is found, the window opens without connecting. The queued
            // trigger runs only once app.exec() is processing events.
            if (QAction* connectAction = window->findChild<QAction*>(QStringLiteral("actionconnnect")))
                QMetaObject::invokeMethod(connectAction, "trigger", Qt::QueuedConnection);
        }
        exitCode = app.exec();
    }

    delete window;  // stops the acquisition thread
    delete dialog;
    // Comes after the window is deleted, because its acquisition thread must have stopped before
    // the driver goes. The log is detached last, so lines the driver writes during teardown can
    // still be routed.
    cloudwend::teardownDriver();
    cloudwend::detachDriverLog();
    return exitCode;
}
