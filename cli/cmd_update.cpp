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
#include "update/file_download.h"
#include "terminal_port.h"

namespace cli {

namespace {
constexpr int kExitRefused = 1;

const char* kUpdateUsage =
    "Usage: cloudwend-cli update --server URL --public-key KEY.pem [--install-dir DIR] [--check-only] [--yes]\n"
    "Checks URL/client/update.txt for a newer version, downloads URL/client/linux/Cloudwend_VxxRyy and its\n"
    "Ed25519 signature (.sig), verifies it against KEY.pem and replaces DIR/cloudwend, keeping the previous\n"
    "program as DIR/backup_cloudwend. DIR defaults to this program's folder. Without --yes the user is asked\n"
    "on the terminal; without --yes and without a terminal the update stops at the question (exit 1).\n"
    "The proxy of the viewer's update settings is used.\n"
    "Exit codes: 0 updated or already the latest, 1 refused (signature, network, server), 2 usage error.\n";

constexpr int kVersionQueryLimitMs = 5000;

// The version of the installed viewer ("cloudwend --version" prints "Cloudwend X.Y"); this
// tool's own version when the viewer is missing or does not say.
QString installedVersion(const QString& target)
{
    if (QFileInfo(target).isExecutable()) {
        QProcess p;
        p.start(target, {QStringLiteral("--version")});
        if (p.waitForStarted(kVersionQueryLimitMs) && p.waitForFinished(kVersionQueryLimitMs)) {
            static const QRegularExpression pattern(QStringLiteral("^%1 (\\d+\\.\\d+)")
                                                        .arg(QString::fromLatin1(cloudwend::update::kApplicationName)),
                                                    QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(p.readAllStandardOutput()));
            if (m.hasMatch()) return m.captured(1);
        } else {
            p.kill();
            p.waitForFinished(kVersionQueryLimitMs);
        }
    }
    return QString::fromLatin1(cloudwend::update::kApplicationVersion);
}

// What the command was asked to do.
struct UpdateOptions {
    QString server;
    QString keyPath;
    QString installDir;  // empty: this program's folder
    bool checkOnly = false;
    bool yes = false;
};

// Reads the options; the exit code when the command ends here (help, usage error), else -1.
int readUpdateOptions(const std::vector<std::string>& argv, UpdateOptions* out)
{
    Args args;
    std::string error;
    if (!parseArgs(argv, {"server", "public-key", "install-dir"}, {"check-only", "yes", "help"}, &args, &error)) {
        printError(error);
        std::fputs(kUpdateUsage, stderr);
        return kExitUsage;
    }
    if (args.has("help")) {
        std::fputs(kUpdateUsage, stdout);
        return kExitOk;
    }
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
    return -1;
}

// The program to replace, once the key and the folder are known to exist; empty (the
// usage error printed) when not.
QString installTarget(const UpdateOptions& options)
{
    if (!QFileInfo(options.keyPath).isReadable()) {
        printError("cannot read the public key " + options.keyPath.toStdString());
        return QString();
    }
    const QString dir = options.installDir.isEmpty() ? QCoreApplication::applicationDirPath() : options.installDir;
    if (!QFileInfo(dir).isDir()) {
        printError("no such install folder: " + dir.toStdString());
        return QString();
    }
    return QDir(dir).absoluteFilePath(QString::fromLatin1(cloudwend::update::kInstalledProgramName));
}

// One run of the updater: check, then (when newer and confirmed) download and install.
// Ends the event loop with the exit code set.
class UpdateRun {
public:
    UpdateRun(const UpdateOptions& options, const QString& target)
        : options_(options), target_(target), updater_(&downloader_), answers_(options.yes)
    {
    }

    int exec()
    {
        updater_.setSource({options_.server, QFileInfo(options_.keyPath).absoluteFilePath()});
        installed_ = installedVersion(target_);
        updater_.setApplication(QCoreApplication::applicationName(), installed_);
        updater_.setTarget(target_);
        connectReports();
        std::printf("Checking %s\n", qPrintable(cloudwend::update::listUrl(options_.server)));
        std::fflush(stdout);
        if (updater_.check()) loop_.exec();
        std::fflush(stdout);
        return exitCode_;
    }

private:
    void finish(int code)
    {
        exitCode_ = code;
        loop_.quit();
    }

    void connectReports()
    {
        using cloudwend::update::ClientUpdater;
        QObject::connect(&updater_, &ClientUpdater::failed, &loop_, [this](QString message) {
            endProgress();
            printError("update refused: " + message.toStdString());
            finish(kExitRefused);
        });
        QObject::connect(&updater_, &ClientUpdater::progress, &loop_, [](qint64 curr, qint64 total) {
            if (total > 0)
                printProgress("downloading " + std::to_string(curr) + " / " + std::to_string(total) + " bytes");
        });
        QObject::connect(&updater_, &ClientUpdater::installed, &loop_, [this](QString path) {
            endProgress();
            std::printf("Replaced %s; the previous program is kept as %s\n", qPrintable(path),
                        qPrintable(cloudwend::update::backupPathFor(path)));
            finish(kExitOk);
        });
        QObject::connect(&updater_, &ClientUpdater::checked, &loop_,
                         [this](bool newer, cloudwend::update::Version best) { checked(newer, best); });
    }

    void checked(bool newer, const cloudwend::update::Version& best)
    {
        if (!newer) {
            std::printf("%s %s is the latest version%s\n", cloudwend::update::kApplicationName, qPrintable(installed_),
                        best.found ? qPrintable(QStringLiteral(" (the server offers %1)").arg(best.line))
                                   : " (the server lists no version)");
            finish(kExitOk);
            return;
        }
        std::printf("%s %d.%d is available (installed: %s)\n", cloudwend::update::kApplicationName, best.major,
                    best.minor, qPrintable(installed_));
        if (options_.checkOnly) {
            finish(kExitOk);
            return;
        }
        std::fflush(stdout);
        if (!answers_.ask(QStringLiteral("Replace %1 with %2?").arg(target_, best.line))) {
            if (answers_.unanswered()) {
                finish(exitUnanswered());
                return;
            }
            std::printf("Not updated (run with --yes to install without asking).\n");
            finish(kExitOk);
            return;
        }
        std::printf("Downloading %s\n",
                    qPrintable(cloudwend::update::programUrl(options_.server, QCoreApplication::applicationName(),
                                                             best.line)));
        std::fflush(stdout);
        if (!updater_.install(best.line) && !updater_.busy()) loop_.quit();
    }

    const UpdateOptions& options_;
    const QString target_;
    QString installed_;
    QGCFileDownload downloader_;
    cloudwend::update::ClientUpdater updater_;
    TerminalAnswers answers_;
    QEventLoop loop_;
    int exitCode_ = kExitRefused;
};

}  // namespace

int cmdUpdate(const std::vector<std::string>& argv)
{
    UpdateOptions options;
    const int early = readUpdateOptions(argv, &options);
    if (early >= 0) return early;

    static int argc = 1;
    static char name[] = "cloudwend-cli";
    static char* argvq[] = {name, nullptr};
    QCoreApplication app(argc, argvq);
    cloudwend::keepCNumericLocale();  // the application object took LC_NUMERIC from the environment
    QCoreApplication::setApplicationName(QString::fromLatin1(cloudwend::update::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(cloudwend::update::kApplicationVersion));

    const QString target = installTarget(options);
    if (target.isEmpty()) return kExitUsage;
    UpdateRun run(options, target);
    return run.exec();
}

}  // namespace cli
