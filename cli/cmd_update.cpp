// cloudwend-cli update: the viewer's client update without a window and without the restart.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "cli_args.h"
#include "update/client_update.h"
#include "commands.h"
#include "update/file_download.h"

namespace cli {

namespace {
constexpr int kExitRefused = 1;

const char* kUpdateUsage =
    "Usage: cloudwend-cli update --server URL --public-key KEY.pem [--install-dir DIR] [--check-only] [--yes]\n"
    "Checks URL/client/update.txt for a newer version, downloads URL/client/linux/Cloudwend_VxxRyy and its\n"
    "Ed25519 signature (.sig), verifies it against KEY.pem and replaces DIR/cloudwend, keeping the previous\n"
    "program as DIR/backup_cloudwend. DIR defaults to this program's folder. Without --yes the user is asked.\n"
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

bool askYes(const QString& question)
{
    if (!isatty(STDIN_FILENO)) return false;
    std::printf("%s [y/N] ", qPrintable(question));
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}
}  // namespace

int cmdUpdate(const std::vector<std::string>& argv)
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
    const QString server = QString::fromStdString(args.value("server"));
    if (!server.startsWith(QLatin1String("http://")) && !server.startsWith(QLatin1String("https://"))) {
        printError("--server must be an http:// or https:// address");
        return kExitUsage;
    }

    static int argc = 1;
    static char name[] = "cloudwend-cli";
    static char* argvq[] = {name, nullptr};
    QCoreApplication app(argc, argvq);
    QCoreApplication::setApplicationName(QString::fromLatin1(cloudwend::update::kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(cloudwend::update::kApplicationVersion));

    const QString keyPath = QString::fromStdString(args.value("public-key"));
    if (!QFileInfo(keyPath).isReadable()) {
        printError("cannot read the public key " + keyPath.toStdString());
        return kExitUsage;
    }
    const QString dir = args.has("install-dir") ? QString::fromStdString(args.value("install-dir"))
                                                : QCoreApplication::applicationDirPath();
    if (!QFileInfo(dir).isDir()) {
        printError("no such install folder: " + dir.toStdString());
        return kExitUsage;
    }
    const QString target = QDir(dir).absoluteFilePath(QString::fromLatin1(cloudwend::update::kInstalledProgramName));

    QGCFileDownload downloader;
    cloudwend::update::ClientUpdater updater(&downloader);
    updater.setSource({server, QFileInfo(keyPath).absoluteFilePath()});
    const QString installed = installedVersion(target);
    updater.setApplication(QCoreApplication::applicationName(), installed);
    updater.setTarget(target);

    int exitCode = kExitRefused;
    QEventLoop loop;
    QObject::connect(&updater, &cloudwend::update::ClientUpdater::failed, &loop, [&](QString message) {
        endProgress();
        printError("update refused: " + message.toStdString());
        exitCode = kExitRefused;
        loop.quit();
    });
    QObject::connect(&updater, &cloudwend::update::ClientUpdater::progress, &loop, [](qint64 curr, qint64 total) {
        if (total > 0) printProgress("downloading " + std::to_string(curr) + " / " + std::to_string(total) + " bytes");
    });
    QObject::connect(&updater, &cloudwend::update::ClientUpdater::installed, &loop, [&](QString path) {
        endProgress();
        std::printf("Replaced %s; the previous program is kept as %s\n", qPrintable(path),
                    qPrintable(cloudwend::update::backupPathFor(path)));
        exitCode = kExitOk;
        loop.quit();
    });
    QObject::connect(&updater, &cloudwend::update::ClientUpdater::checked, &loop,
                     [&](bool newer, cloudwend::update::Version best) {
                         if (!newer) {
                             std::printf("%s %s is the latest version%s\n", cloudwend::update::kApplicationName,
                                         qPrintable(installed),
                                         best.found ? qPrintable(QStringLiteral(" (the server offers %1)").arg(best.line))
                                                    : " (the server lists no version)");
                             exitCode = kExitOk;
                             loop.quit();
                             return;
                         }
                         std::printf("%s %d.%d is available (installed: %s)\n", cloudwend::update::kApplicationName,
                                     best.major, best.minor, qPrintable(installed));
                         if (args.has("check-only")) {
                             exitCode = kExitOk;
                             loop.quit();
                             return;
                         }
                         if (!args.has("yes") &&
                             !askYes(QStringLiteral("Replace %1 with %2?").arg(target, best.line))) {
                             std::printf("Not updated (run with --yes to install without asking).\n");
                             exitCode = kExitOk;
                             loop.quit();
                             return;
                         }
                         std::printf("Downloading %s\n",
                                     qPrintable(cloudwend::update::programUrl(server, QCoreApplication::applicationName(),
                                                                              best.line)));
                         std::fflush(stdout);
                         if (!updater.install(best.line) && !updater.busy()) loop.quit();
                     });
    std::printf("Checking %s\n", qPrintable(cloudwend::update::listUrl(server)));
    std::fflush(stdout);
    if (updater.check()) loop.exec();
    std::fflush(stdout);
    return exitCode;
}

}  // namespace cli
