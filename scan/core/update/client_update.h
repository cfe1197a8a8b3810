#pragma once
// The client update of this Linux build: the version list on the update server, the program
// file with its detached Ed25519 signature, and the replacement of the installed program with a
// backup beside it.
//
// Server layout (base = the update server setting):
//   base/client/update.txt              one version per line, "VxxRyy"
//   base/client/linux/Cloudwend_VxxRyy  the program
//   base/client/linux/Cloudwend_VxxRyy.sig
//       64 bytes: Ed25519 over  "Cloudwend_VxxRyy" "\n" <program bytes>
// Naming the file inside the signed message keeps an older signed build from passing as a newer
// one. Sign with:  (printf '%s\n' Cloudwend_V07R02; cat Cloudwend_V07R02) > m
//                  openssl pkeyutl -sign -rawin -inkey key.pem -in m -out Cloudwend_V07R02.sig
//
// Nothing reaches the install folder before it is verified: the program and its signature are
// downloaded into a folder only the owner can enter (kWorkFolderName, 0700) inside the install
// folder, checked there, made executable there, and only then renamed into place. Their local
// names come from the addresses requested, never from where a server redirects them.
//
// ClientUpdater runs on the GUI (or main) thread, like the downloader it owns.
#include <QByteArray>
#include <QObject>
#include <QString>

#include "update/file_download.h"

namespace cloudwend {
namespace update {

// The program's identity as the update server knows it.
constexpr const char* kApplicationName = "Cloudwend";
// From the project's version in CMake (the Debian package carries the same one).
#ifndef CLOUDWEND_VERSION
#error "CLOUDWEND_VERSION comes from the project's VERSION in CMake"
#endif
constexpr const char* kApplicationVersion = CLOUDWEND_VERSION;
#ifndef CLOUDWEND_DEB_ARCH
#define CLOUDWEND_DEB_ARCH "amd64"
#endif
constexpr const char* kDebianArchitecture = CLOUDWEND_DEB_ARCH;
constexpr const char* kInstalledProgramName = "cloudwend";  // the viewer's file in its folder

namespace keys {
constexpr const char* kServerUrl = "updateServerUrl";  // base URL of the update server
constexpr const char* kPublicKey = "updatePublicKey";  // path of a PEM public key, or the PEM text
}  // namespace keys

struct Source {
    QString baseUrl;
    QString publicKey;
};
// From the application's settings store.
Source loadSource();
void saveSource(const Source& source);

struct Version {
    bool found = false;
    int major = 0;
    int minor = 0;
    QString line;  // "V07R02"
};

// The newest version of an update list (first line among equal ones); lines must match exactly.
Version bestVersion(const QString& listText);
// True when `v` is newer than the application version text ("6.0": major.minor).
bool isNewer(const Version& v, const QString& appVersion);

QString listUrl(const QString& baseUrl);
QString programFileName(const QString& appName, const QString& versionLine);
QString programUrl(const QString& baseUrl, const QString& appName, const QString& versionLine);

struct Outcome {
    bool ok = false;
    QString message;
};

// Checks the Ed25519 signature of (fileName + "\n" + bytes). publicKey is a PEM text or the path
// of a PEM file (as `openssl pkey -pubout` writes it).
Outcome verifySignature(const QString& fileName, const QByteArray& bytes, const QByteArray& signature,
                        const QString& publicKey);

// Packaged installs: the Debian package of a listed version ("V07R02" gives
// cloudwend_7.2-1_amd64.deb) and its address beside the program files.
QString packageFileName(const QString& versionLine);
QString packageUrl(const QString& baseUrl, const QString& versionLine);
// A program the package manager owns (`dpkg -S` names a package for it) or one in a folder the
// user cannot write is not replaced: the update offers the verified package instead. `dpkg`
// is the program asked (tests give a stand-in). `why` says which rule applied.
bool isPackagedInstall(const QString& target, QString* why = nullptr, const QString& dpkg = QStringLiteral("dpkg"));
// The user's own folder (0700) the verified package waits in.
QString packageDownloadFolder();
// What the user runs to install it.
QString packageInstallCommand(const QString& debPath);

// "backup_<name>" beside the program.
QString backupPathFor(const QString& target);
// The private folder beside the program that downloads wait in until they are verified.
constexpr const char* kWorkFolderName = ".cloudwend-update";
QString workFolderFor(const QString& target);
// Removes the backup a finished update left behind; false when one exists and stays.
bool removeLeftoverBackup(const QString& target);
// Puts `downloaded` (on the target's file system) in place of `target`: the new one gets
// permissions 0755 before it moves, the old program becomes the backup. On any failure the old
// program is back in place and the downloaded file is gone.
Outcome installProgram(const QString& downloaded, const QString& target);
// Starts the program as a detached process.
bool startProgram(const QString& target);

// The whole flow: check() fetches the list, install() fetches the program and its signature,
// verifies, and replaces the target. Each ends with exactly one signal.
class ClientUpdater : public QObject {
    Q_OBJECT
public:
    ClientUpdater(QGCFileDownload* downloader, QObject* parent = nullptr);

    void setSource(const Source& source) { source_ = source; }
    const Source& source() const { return source_; }
    void setApplication(const QString& name, const QString& version) { appName_ = name; appVersion_ = version; }
    void setTarget(const QString& target) { target_ = target; }
    // Packaged install: install() fetches and verifies the .deb into packageDownloadFolder()
    // and ends with packageReady instead of replacing the target.
    void setPackaged(bool packaged) { packaged_ = packaged; }
    bool packaged() const { return packaged_; }
    const QString& target() const { return target_; }
    // Size and time limits of each download (the downloader's constants unless tests shorten them).
    struct Limits {
        QGCFileDownload::Limits list = QGCFileDownload::limitsFor(QGCFileDownload::Kind::List);
        QGCFileDownload::Limits signature = QGCFileDownload::limitsFor(QGCFileDownload::Kind::Signature);
        QGCFileDownload::Limits program = QGCFileDownload::limitsFor(QGCFileDownload::Kind::Program);
    };
    void setLimits(const Limits& limits) { limits_ = limits; }

    bool check();
    bool install(const QString& versionLine);
    void cancel();
    bool busy() const { return step_ != Step::Idle; }

signals:
    // newer: the list names a version newer than the application's.
    void checked(bool newer, cloudwend::update::Version best);
    void progress(qint64 curr, qint64 total);
    void installed(QString target);
    void packageReady(QString debPath, QString command);
    void failed(QString message);

private slots:
    void onFinished(QString remoteFile, QString localFile);
    void onError(QString message);

private:
    enum class Step { Idle, List, Program, Signature };
    void finishWithError(const QString& message);
    void verifyAndInstall();
    // Removes the downloads (and the work folder when removeFolder).
    void clearWork(bool removeFolder);

    QGCFileDownload* downloader_;
    Source source_;
    QString appName_;
    QString appVersion_;
    QString target_;
    bool packaged_ = false;
    Limits limits_;
    Step step_ = Step::Idle;
    QString workDir_;
    QString versionLine_;
    QString programFile_;
    QString signatureFile_;
};

}  // namespace update
}  // namespace cloudwend

Q_DECLARE_METATYPE(cloudwend::update::Version)
