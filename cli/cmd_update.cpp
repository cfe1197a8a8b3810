// cloudwend-cli update: the viewer's client update without a window and without the restart.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>

#include "shell/c_numbers.h"
#include "cli_args.h"
#include "update/client_update.h"
#include "commands.h"
#include "firmware/input_file.h"
#include "update/file_download.h"
#include "terminal_port.h"

namespace cli {

namespace {
// Updates the installed viewer from a server, driven from the command line. cmdUpdate reads the
// options, creates the Qt application, settles which program is to be replaced and hands both to
// an UpdateRun. The run asks the installed program for its version, then starts the updater's
// check and waits in an event loop. From there the updater's signals drive the work: the check
// result leads to the question and the download, and the closing report sets the exit code and
// ends the loop. The exit code starts as refused, so a run that ends without a report is not taken
// for a success.
constexpr int kExitRefused = 1;

const char* kUpdateUsage =
    "Usage: cloudwend-cli update --server URL --public-key KEY.pem [--install-dir DIR] [--check-only] [--yes]\n"
    "                            [--force]\n"
    "Checks URL/client/update.txt for a newer version, downloads URL/client/linux/Cloudwend_VxxRyy and its\n"
    "Ed25519 signature (.sig) into DIR/.cloudwend-update (private to you), verifies it against KEY.pem and\n"
    "only then replaces DIR/cloudwend, keeping the previous program as DIR/backup_cloudwend. DIR defaults\n"
    "to this program's folder. Without --yes the user is asked on the terminal; without --yes and without\n"
    "a terminal the update stops at the question (exit 1).\n"
    "The installed version is what DIR/cloudwend --version says. When it cannot be told (no answer within\n"
    "5 s, no version in the answer, not executable) the update stops (exit 1); --force installs the\n"
    "newest version the server lists anyway.\n"
    "A packaged install (DIR not writable by you, or DIR/cloudwend owned by a Debian package: dpkg -S)\n"
    "is not replaced: URL/client/linux/cloudwend_X.Y-1_ARCH.deb and its .sig are downloaded into your\n"
    "data folder, verified the same way, and the command that installs it is printed.\n"
    "The proxy of the viewer's update settings is used.\n"
    "Exit codes: 0 updated or already the latest, 1 refused (signature, network, server, unknown installed\n"
    "version), 2 usage error.\n";

// Applies to each wait on its own (start, answer, end after a kill), so a hanging program can hold
// the command for longer than one limit.
constexpr int kVersionQueryLimitMs = 5000;

// What the installed viewer says it is ("cloudwend --version" prints "Cloudwend X.Y").
struct InstalledVersion {
    bool known = false;
    QString version;  // "X.Y" when known
    QString why;      // why it is not known
};

// A missing viewer counts as this tool's own version, as before: there is nothing to downgrade.
// A viewer that is there but does not say its version is unknown: guessing would let an older
// build replace a newer one.
InstalledVersion installedVersion(const QString& target)
{
    InstalledVersion v;
    const QFileInfo info(target);
    // exists() follows links and is false for a dangling one. The isSymLink() test keeps such a
    // link from passing as a missing viewer; it falls through to the next check and ends as
    // unknown.
    if (!info.exists() && !info.isSymLink()) {
        v.known = true;
        v.version = QString::fromLatin1(cloudwend::update::kApplicationVersion);
        return v;
    }
    if (!info.isFile() || !info.isExecutable()) {
        v.why = QStringLiteral("%1 is not an executable file").arg(target);
        return v;
    }
    QProcess p;
    // Keeps stderr apart, so that warnings of the program cannot mix with the version line. The
    // null device as input gives the program an immediate end of file instead of the user's
    // terminal.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(target, {QStringLiteral("--version")});
    if (!p.waitForStarted(kVersionQueryLimitMs)) {
        v.why = QStringLiteral("%1 --version could not be started (%2)").arg(target, p.errorString());
        // kill() does not wait for the process to end, so the wait after it gives the child time
        // to go before p is destroyed.
        p.kill();
        p.waitForFinished(kVersionQueryLimitMs);
        return v;
    }
    if (!p.waitForFinished(kVersionQueryLimitMs)) {
        v.why = QStringLiteral("%1 --version gave no answer within %2 s").arg(target).arg(kVersionQueryLimitMs / 1000);
        p.kill();
        p.waitForFinished(kVersionQueryLimitMs);
        return v;
    }
    // Multiline mode lets ^ match at the start of any line, so text printed before the version
    // line does no harm. The end is open: a line ending in "2.14.3" gives "2.14".
    static const QRegularExpression pattern(QStringLiteral("^%1 (\\d+\\.\\d+)")
                                                .arg(QString::fromLatin1(cloudwend::update::kApplicationName)),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(p.readAllStandardOutput()));
    // A crash makes the answer void even when a version was printed. The exit code is not looked
    // at: a program that prints its version and ends with code 3 still counts as known.
    if (p.exitStatus() != QProcess::NormalExit || !m.hasMatch()) {
        v.why = QStringLiteral("%1 --version did not print \"%2 X.Y\"")
                    .arg(target, QString::fromLatin1(cloudwend::update::kApplicationName));
        return v;
    }
    v.known = true;
    v.version = m.captured(1);
    return v;
}

// What the command was asked to do.
struct UpdateOptions {
    QString server;
    QString keyPath;
    QString installDir;  // empty: this program's folder
    bool checkOnly = false;
    bool yes = false;
    bool force = false;  // install although the installed version cannot be told
};

// Reads the options; the exit code when the command ends here (help, usage error), else -1.
int readUpdateOptions(const std::vector<std::string>& argv, UpdateOptions* out)
{
    Args args;
    std::string error;
    // The first list holds the options that take a value, the second the plain switches.
    if (!parseArgs(argv, {"server", "public-key", "install-dir"}, {"check-only", "yes", "force", "help"}, &args, &error)) {
        printError(error);
        std::fputs(kUpdateUsage, stderr);
        return kExitUsage;
    }
    // Comes before the check for required options, so that --help works on its own.
    if (args.has("help")) {
        std::fputs(kUpdateUsage, stdout);
        return kExitOk;
    }
    // Tests the values and not just their presence, so an option given with an empty text is
    // refused too.
    if (args.value("server").empty() || args.value("public-key").empty()) {
        printError("update needs --server and --public-key");
        std::fputs(kUpdateUsage, stderr);
        return kExitUsage;
    }
    out->server = QString::fromStdString(args.value("server"));
    if (!out->server.startsWith(QLatin1String("http://")) && !out->server.startsWith(QLatin1String("https://"))) {
        printError("--server must be an http:// or https:// address");
        return kExitUsage;
    }
    out->keyPath = QString::fromStdString(args.value("public-key"));
    if (args.has("install-dir")) out->installDir = QString::fromStdString(args.value("install-dir"));
    out->checkOnly = args.has("check-only");
    out->yes = args.has("yes");
    out->force = args.has("force");
    // Negative because 0 is already taken as an exit code; cmdUpdate returns at once on 0 or
    // above.
    return -1;
}

// The program to replace, once the key and the folder are known to exist; empty (the
// usage error printed) when not.
QString installTarget(const UpdateOptions& options)
{
    std::string why;
    // Refuses an unusable or oversized key file before the network is touched; the reason comes
    // back in why.
    if (!firmware::checkInputFile(options.keyPath.toStdString(), firmware::kMaxPublicKeyFileBytes, &why)) {
        printError("cannot read the public key " + why);
        return QString();
    }
    // applicationDirPath() needs a living application object, so this function may run only after
    // cmdUpdate has created one.
    const QString dir = options.installDir.isEmpty() ? QCoreApplication::applicationDirPath() : options.installDir;
    if (!QFileInfo(dir).isDir()) {
        printError("no such install folder: " + dir.toStdString());
        return QString();
    }
    // The absolute path no longer depends on the current folder, even for a relative
    // --install-dir. It is never empty, which leaves the empty string free to mean failure.
    return QDir(dir).absoluteFilePath(QString::fromLatin1(cloudwend::update::kInstalledProgramName));
}

// One run of the updater: check, then (when newer and confirmed) download and install.
// Ends the event loop with the exit code set.
class UpdateRun {
public:
    // updater_ receives the address of downloader_, so downloader_ must stay declared before it.
    // options is held by reference and must outlive the run; target is copied.
    UpdateRun(const UpdateOptions& options, const QString& target)
        : options_(options), target_(target), updater_(&downloader_), answers_(options.yes)
    {
    }

    // Runs the whole update once and returns the exit code. It prepares the updater completely
    // before check(), because the later steps run from signal handlers that rely on installed_,
    // installedKnown_ and packaged_.
    int exec()
    {
        updater_.setSource({options_.server, QFileInfo(options_.keyPath).absoluteFilePath()});
        const InstalledVersion installed = installedVersion(target_);
        // An unknown version stops the run unless --force accepts the risk or --check-only rules
        // out an installation. This comes before any request to the server.
        if (!installed.known && !options_.force && !options_.checkOnly) {
            printError("update refused: cannot tell which version is installed: " + installed.why.toStdString() +
                       " (run with --force to install the newest version anyway)");
            return kExitRefused;
        }
        if (!installed.known) std::printf("The installed version is unknown: %s\n", qPrintable(installed.why));
        installedKnown_ = installed.known;
        // This text is for messages only. The updater compares against the "0.0" set below when
        // the version is unknown.
        installed_ = installed.known ? installed.version : QStringLiteral("unknown");
        // Unknown: every version the server lists counts as newer (only --force or --check-only get here).
        updater_.setApplication(QCoreApplication::applicationName(),
                                installed.known ? installed.version : QStringLiteral("0.0"));
        updater_.setTarget(target_);
        QString why;
        // Decided once and told to the updater as well, so that the question, the printed address
        // and the updater's own work all follow the same kind of install.
        packaged_ = cloudwend::update::isPackagedInstall(target_, &why);
        updater_.setPackaged(packaged_);
        if (packaged_)
            std::printf("Packaged install (%s): a newer version is offered as its verified package, no file is "
                        "replaced\n",
                        qPrintable(why));
        // Must come before check(): a signal sent while nothing is connected is lost, and the loop
        // would then wait for a report that has already passed.
        connectReports();
        std::printf("Checking %s\n", qPrintable(cloudwend::update::listUrl(options_.server)));
        std::fflush(stdout);
        // The loop is entered only when the check has started; otherwise no report would come to
        // end it. In that case exitCode_ keeps its starting value, or what the failure handler has
        // set.
        if (updater_.check()) loop_.exec();
        std::fflush(stdout);
        return exitCode_;
    }

private:
    // Stores the code before leaving the loop, since exec() returns exitCode_ once the loop is
    // over. The handlers for a final outcome end here.
    void finish(int code)
    {
        exitCode_ = code;
        loop_.quit();
    }

    // Ties the updater's signals to this run. loop_ serves as the context object of the
    // connections, so they end when it is destroyed. The handlers for the final reports close the
    // progress line first, so that their message starts on a line of its own.
    void connectReports()
    {
        using cloudwend::update::ClientUpdater;
        QObject::connect(&updater_, &ClientUpdater::failed, &loop_, [this](QString message) {
            endProgress();
            printError("update refused: " + message.toStdString());
            finish(kExitRefused);
        });
        QObject::connect(&updater_, &ClientUpdater::progress, &loop_, [](qint64 curr, qint64 total) {
            // Without a positive total there is nothing to measure the received bytes against, so
            // no progress is shown.
            if (total > 0)
                printProgress("downloading " + std::to_string(curr) + " / " + std::to_string(total) + " bytes");
        });
        QObject::connect(&updater_, &ClientUpdater::installed, &loop_, [this](QString path) {
            endProgress();
            const QString backup = cloudwend::update::backupPathFor(path);
            // The signal carries only the path, so the file system decides which message is right.
            if (QFileInfo(backup).isFile())
                std::printf("Replaced %s; the previous program is kept as %s\n", qPrintable(path), qPrintable(backup));
            else
                std::printf("Installed %s (there was no previous program to keep)\n", qPrintable(path));
            finish(kExitOk);
        });
        QObject::connect(&updater_, &ClientUpdater::packageReady, &loop_, [this](QString deb, QString command) {
            endProgress();
            std::printf("The package is verified: %s\nInstall it with: %s\n", qPrintable(deb), qPrintable(command));
            // Counts as success although nothing has been installed: for a packaged install the
            // job ends with a verified package and the command to run.
            finish(kExitOk);
        });
        QObject::connect(&updater_, &ClientUpdater::checked, &loop_,
                         [this](bool newer, cloudwend::update::Version best) { checked(newer, best); });
    }

    // Handles the result of the check. With nothing newer, or with --check-only, it ends the run;
    // otherwise it asks, and on a yes starts the installation. It then returns to the event loop,
    // and one of the other handlers finishes the run.
    void checked(bool newer, const cloudwend::update::Version& best)
    {
        // Has to come before the general case below, which would otherwise announce the version
        // "unknown" as the latest.
        if (!newer && !installedKnown_) {
            std::printf("The server lists no version to install\n");
            finish(kExitOk);
            return;
        }
        if (!newer) {
            // The texts made for qPrintable are temporaries that live until the end of the whole
            // printf call, so passing their pointers here is valid. Storing such a pointer for a
            // later statement would not be.
            std::printf("%s %s is the latest version%s\n", cloudwend::update::kApplicationName, qPrintable(installed_),
                        best.found ? qPrintable(QStringLiteral(" (the server offers %1)").arg(best.line))
                                   : " (the server lists no version)");
            finish(kExitOk);
            return;
        }
        std::printf("%s %d.%d is available (installed: %s)\n", cloudwend::update::kApplicationName, best.major,
                    best.minor, qPrintable(installed_));
        // A newer version is not an error, so --check-only gives the same exit code whether or not
        // there is one; a script has to read the output to tell them apart.
        if (options_.checkOnly) {
            finish(kExitOk);
            return;
        }
        // Redirected output is buffered, so without the flush the line about the new version could
        // appear after the question.
        std::fflush(stdout);
        const QString question = packaged_ ? QStringLiteral("Download and verify the package of %1?").arg(best.line)
                                           : QStringLiteral("Replace %1 with %2?").arg(target_, best.line);
        if (!answers_.ask(question)) {
            // Tells a missing answer from a no. Without a terminal the update stops with the code
            // for an unanswered question, while a user who declines has made a valid choice and
            // gets success.
            if (answers_.unanswered()) {
                finish(exitUnanswered());
                return;
            }
            std::printf("Not updated (run with --yes to install without asking).\n");
            finish(kExitOk);
            return;
        }
        std::printf("Downloading %s\n",
                    qPrintable(packaged_ ? cloudwend::update::packageUrl(options_.server, best.line)
                                         : cloudwend::update::programUrl(options_.server,
                                                                         QCoreApplication::applicationName(), best.line)));
        std::fflush(stdout);
        // When install() has not started and the updater is idle, no report will follow, so the
        // loop has to be ended here. exitCode_ stays as it is: refused, unless a handler has set
        // it.
        if (!updater_.install(best.line) && !updater_.busy()) loop_.quit();
    }

    const UpdateOptions& options_;
    const QString target_;
    QString installed_;
    bool installedKnown_ = true;
    bool packaged_ = false;
    QGCFileDownload downloader_;
    cloudwend::update::ClientUpdater updater_;
    TerminalAnswers answers_;
    // Declared after updater_ and therefore destroyed before it, which cuts the connections before
    // the updater goes away.
    QEventLoop loop_;
    int exitCode_ = kExitRefused;
};

}  // namespace

// Settles the options before any Qt application exists, so that help and usage errors end early.
// The target comes after the application object, because its default folder is taken from that
// object.
int cmdUpdate(const std::vector<std::string>& argv)
{
    UpdateOptions options;
    const int early = readUpdateOptions(argv, &options);
    if (early >= 0) return early;

    // QCoreApplication keeps a reference to argc and the argv pointer, so both must outlive it;
    // static storage ensures that.
    static int argc = 1;
    static char name[] = "cloudwend-cli";
    static char* argvq[] = {name, nullptr};
    QCoreApplication app(argc, argvq);
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment
    // Must be set before the run, which reads applicationName() for the updater and for the
    // printed download address.
    QCoreApplication::setApplicationName(QString::fromLatin1(cloudwend::update::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(cloudwend::update::kApplicationVersion));

    const QString target = installTarget(options);
    // installTarget has already printed the reason.
    if (target.isEmpty()) return kExitUsage;
    UpdateRun run(options, target);
    return run.exec();
}

}  // namespace cli
