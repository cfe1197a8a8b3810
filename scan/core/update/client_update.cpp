/*
 * Finds, fetches, verifies and installs a newer program version from an update server. check()
 * downloads the version list, and bestVersion() and isNewer() decide whether it offers anything.
 * install() downloads the program or the Debian package, onFinished() then requests the matching
 * signature, and verifyAndInstall() either replaces the target or hands the package over to the
 * user. step_ records which download is running, so the downloader's signals reach the right
 * stage, and a new run starts only from Idle.
 */
#include "update/client_update.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <memory>

#include <unistd.h>

#include "shell/private_files.h"
#include "startup/startup_settings.h"
#include "update/download_proxy.h"
#include "update/file_download.h"

namespace cloudwend {
namespace update {

// Both values are trimmed here, so a setting of blanks counts as not configured in the isEmpty()
// checks of check() and install().
Source loadSource()
{
    std::unique_ptr<QSettings> store(openUiSettingsStore());
    Source s;
    s.baseUrl = store->value(QLatin1String(keys::kServerUrl)).toString().trimmed();
    s.publicKey = store->value(QLatin1String(keys::kPublicKey)).toString().trimmed();
    return s;
}

void saveSource(const Source& source)
{
    std::unique_ptr<QSettings> store(openUiSettingsStore());
    store->setValue(QLatin1String(keys::kServerUrl), source.baseUrl);
    store->setValue(QLatin1String(keys::kPublicKey), source.publicKey);
}

// Lines that do not match the whole pattern are skipped, so blank lines and notes in the list do
// no harm. With V06R10, V07R02 and V07R01 the result is V07R02: the major number decides first,
// then the minor. Without a match, found stays false.
Version bestVersion(const QString& listText)
{
    static const QRegularExpression pattern(QStringLiteral("^V(\\d{2})R(\\d{2})$"));
    Version best;
    for (QString line : listText.split(QLatin1Char('\n'))) {
        // A list with CR LF line ends would otherwise fail the pattern on every line but perhaps
        // the last.
        line.remove(QLatin1Char('\r'));
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch()) continue;
        const int major = m.captured(1).toInt();
        const int minor = m.captured(2).toInt();
        if (!best.found || major > best.major || (major == best.major && minor > best.minor)) {
            best.found = true;
            best.major = major;
            best.minor = minor;
            best.line = line;
        }
    }
    return best;
}

// Only the first two parts of appVersion count, and a missing or non-numeric part reads as 0.
// Against "6.0", V06R00 is not newer but V06R01 is; "6" compares like "6.0".
bool isNewer(const Version& v, const QString& appVersion)
{
    if (!v.found) return false;
    const QStringList parts = appVersion.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return v.major > major || (v.major == major && v.minor > minor);
}

// Blanks go first, since a trailing blank would hide the slashes behind it. The address builders
// add their own slash, so "base" and "base//" lead to the same address.
static QString trimmedBase(const QString& baseUrl)
{
    QString b = baseUrl.trimmed();
    while (b.endsWith(QLatin1Char('/'))) b.chop(1);
    return b;
}

QString listUrl(const QString& baseUrl)
{
    return QStringLiteral("%1/client/update.txt").arg(trimmedBase(baseUrl));
}

// This name serves as the first line of the signed message, so it must match the file name in
// programUrl() character for character.
QString programFileName(const QString& appName, const QString& versionLine)
{
    return QStringLiteral("%1_%2").arg(appName, versionLine);
}

QString programUrl(const QString& baseUrl, const QString& appName, const QString& versionLine)
{
    // One arg() call with all values fills the places in a single pass, so a percent sequence
    // inside the base address is not taken for a placeholder.
    return QStringLiteral("%1/client/linux/%2_%3").arg(trimmedBase(baseUrl), appName, versionLine);
}

// The numbers lose their leading zeros on the way through toInt(): V07R02 becomes 7.2 and V10R00
// becomes 10.0. A line of another form gives an empty string, which install() checks before it
// builds an address.
QString packageFileName(const QString& versionLine)
{
    static const QRegularExpression line(QStringLiteral("^V(\\d{2})R(\\d{2})$"));
    const QRegularExpressionMatch m = line.match(versionLine);
    if (!m.hasMatch()) return QString();
    return QStringLiteral("cloudwend_%1.%2-1_%3.deb")
        .arg(m.captured(1).toInt())
        .arg(m.captured(2).toInt())
        .arg(QLatin1String(kDebianArchitecture));
}

QString packageUrl(const QString& baseUrl, const QString& versionLine)
{
    return QStringLiteral("%1/client/linux/%2").arg(trimmedBase(baseUrl), packageFileName(versionLine));
}

// Blocks the caller while dpkg runs, for up to about eight seconds when it hangs. The folder test
// comes first because it needs no other process and settles the answer alone.
bool isPackagedInstall(const QString& target, QString* why, const QString& dpkg)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        if (why) *why = QStringLiteral("%1 cannot be written by this user").arg(folder);
        return true;
    }
    QProcess query;
    query.start(dpkg, {QStringLiteral("-S"), QFileInfo(target).absoluteFilePath()});
    if (!query.waitForStarted(2000)) return false;  // no package manager: a plain install
    // A query that does not end in time is killed and waited for, and the program then counts as
    // not packaged.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    // dpkg -S exits with a non-zero code when no package owns the path.
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return false;
    // The output has the form "package: /path", so the text before the first colon is the package
    // name.
    const QString owner = QString::fromLocal8Bit(query.readAllStandardOutput()).section(QLatin1Char(':'), 0, 0).trimmed();
    if (why) *why = QStringLiteral("%1 belongs to the package %2").arg(target, owner.isEmpty() ? QStringLiteral("?") : owner);
    return true;
}

// Empty when there is no shared data folder; install() then reports a failure instead of
// downloading.
QString packageDownloadFolder()
{
    const QString data = sharedDataFolder();
    return data.isEmpty() ? QString() : data + QStringLiteral("/update-package");
}

QString packageInstallCommand(const QString& debPath)
{
    return QStringLiteral("sudo apt install %1").arg(debPath);
}

namespace {
// The three deleters let unique_ptr release OpenSSL objects on each early return of
// verifySignature().
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
constexpr int kEd25519SignatureBytes = 64;
}  // namespace

// Every way out except the last refuses, with a message fit to show the user. The key is checked
// before the signature, so a bad key setting is reported as such and not as a bad download.
Outcome verifySignature(const QString& fileName, const QByteArray& bytes, const QByteArray& signature,
                        const QString& publicKey)
{
    if (publicKey.trimmed().isEmpty())
        return {false, QObject::tr("No public key for update signatures is configured; the update is refused.")};
    QByteArray pem;
    // The PEM header tells key text from a path; anything without it is opened as a file.
    if (publicKey.contains(QLatin1String("-----BEGIN"))) {
        pem = publicKey.toUtf8();
    } else {
        QFile f(publicKey);
        if (!f.open(QIODevice::ReadOnly))
            return {false, QObject::tr("Cannot read the update public key %1: %2").arg(publicKey, f.errorString())};
        pem = f.readAll();
    }
    // The BIO reads straight from pem without copying it, so pem must outlive it and stay
    // unchanged until the key is parsed.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return {false, QObject::tr("The update public key is not an Ed25519 public key in PEM form; the update is refused.")};
    if (signature.size() != kEd25519SignatureBytes)
        return {false, QObject::tr("The signature of %1 is missing or malformed; the update is refused.").arg(fileName)};

    // The signed message is the name, a newline and the content. Bytes signed as V07R01 therefore
    // fail when they are offered as V07R02.
    QByteArray message = fileName.toUtf8();
    message.append('\n');
    message.append(bytes);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument stays null and the whole message goes
    // into one call; OpenSSL has no piecewise update for it. Only a result of 1 is a match, as
    // errors can also come back as 0 or a negative number.
    const bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                       static_cast<size_t>(signature.size()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<size_t>(message.size())) == 1;
    if (!good) return {false, QObject::tr("The signature of %1 does not match; the update is refused.").arg(fileName)};
    return {true, QString()};
}

QString backupPathFor(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/backup_") + info.fileName();
}

bool removeLeftoverBackup(const QString& target)
{
    const QString backup = backupPathFor(target);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    // Such a link would still occupy the backup's name.
    if (!QFileInfo::exists(backup) && !QFileInfo(backup).isSymLink()) return true;
    return QFile::remove(backup);
}

QString workFolderFor(const QString& target)
{
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1String(kWorkFolderName);
}

// Takes over `downloaded`: it is either renamed to the target or deleted by refuse(). The order is
// old backup away, permissions, target to backup, new file to target, so the steps likely to fail
// come before the installed program is touched.
Outcome installProgram(const QString& downloaded, const QString& target)
{
    const QString backup = backupPathFor(target);
    auto refuse = [&](const QString& why) {
        QFile::remove(downloaded);
        qWarning() << "update: install failed:" << why;
        return Outcome{false, why};
    };
    // QFile::rename() does not overwrite an existing file, so an old backup would block the move
    // of the target further down.
    if (!removeLeftoverBackup(target))
        return refuse(QObject::tr("Cannot remove the old backup %1").arg(backup));
    // Executable before it moves: the program in place is never one that cannot start.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    if (!QFile::setPermissions(downloaded, mode))
        return refuse(QObject::tr("Cannot make the new program executable; the previous program is kept"));
    const bool hadTarget = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    // On Linux a rename leaves the open file alone, so a program that is running from the target
    // carries on from the backup name.
    if (hadTarget && !QFile::rename(target, backup))
        return refuse(QObject::tr("Cannot move %1 to %2").arg(target, backup));
    if (!QFile::rename(downloaded, target)) {
        // With no earlier program there is nothing to put back, which counts as restored. If
        // putting it back fails, the message names the backup path so the user can still find the
        // program.
        const bool restored = !hadTarget || QFile::rename(backup, target);
        return refuse(restored ? QObject::tr("Cannot move the new program to %1; the previous program is kept").arg(target)
                               : QObject::tr("Cannot move the new program to %1, and the previous program could not be "
                                             "put back: it is at %2").arg(target, backup));
    }
    return {true, QString()};
}

// The new process gets no arguments, works in the program's own folder and outlives this one.
bool startProgram(const QString& target)
{
    return QProcess::startDetached(target, QStringList(), QFileInfo(target).absolutePath());
}

ClientUpdater::ClientUpdater(QGCFileDownload* downloader, QObject* parent) : QObject(parent), downloader_(downloader)
{
    // Registration lets checked() carry a Version through a queued connection.
    qRegisterMetaType<cloudwend::update::Version>("cloudwend::update::Version");
    connect(downloader_, &QGCFileDownload::downloadFinished, this, &ClientUpdater::onFinished);
    connect(downloader_, &QGCFileDownload::error, this, &ClientUpdater::onError);
    connect(downloader_, &QGCFileDownload::downloadProgress, this, [this](qint64 curr, qint64 total) {
        // The list and signature downloads are small and would make a progress display jump, so
        // only the program's progress is passed on.
        if (step_ == Step::Program) emit progress(curr, total);
    });
}

// False means that nothing was started: silently when a run is already under way, otherwise after
// failed(). After true, the result comes later through checked() or failed().
bool ClientUpdater::check()
{
    if (step_ != Step::Idle) return false;
    if (source_.baseUrl.isEmpty()) {
        emit failed(tr("No update server is configured (setting \"%1\").").arg(QLatin1String(keys::kServerUrl)));
        return false;
    }
    downloader_->setProxySettings(loadDownloadProxy());  // the update tab's proxy as it is now
    downloader_->setMode(QGCFileDownload::kReturnText);
    downloader_->setDownloadDirectory(QString());
    downloader_->setLimits(limits_.list);
    // Set before the request, because onError() and onFinished() ignore whatever arrives while the
    // step is Idle.
    step_ = Step::List;
    if (!downloader_->download(listUrl(source_.baseUrl))) {
        finishWithError(tr("Cannot request the update list %1").arg(listUrl(source_.baseUrl)));
        return false;
    }
    return true;
}

// Starts the first of two downloads; the signature follows from onFinished(). A missing key is
// refused here already, before anything is fetched that could not be verified. The return value
// works as in check().
bool ClientUpdater::install(const QString& versionLine)
{
    if (step_ != Step::Idle) return false;
    if (source_.publicKey.isEmpty()) {
        emit failed(tr("No public key for update signatures is configured (setting \"%1\"); the update is refused.")
                        .arg(QLatin1String(keys::kPublicKey)));
        return false;
    }
    if (target_.isEmpty()) {
        emit failed(tr("The program to replace is unknown."));
        return false;
    }
    versionLine_ = versionLine;
    // Paths of an earlier run are forgotten first, so the clearWork() below does not act on them.
    programFile_.clear();
    signatureFile_.clear();
    if (packaged_) {
        // Nothing beside the program changes: the package waits in the user's own folder.
        if (packageFileName(versionLine_).isEmpty()) {
            emit failed(tr("The version %1 has no package name.").arg(versionLine_));
            return false;
        }
        workDir_ = packageDownloadFolder();
        std::string error;
        if (workDir_.isEmpty() || !ensurePrivateDir(QFile::encodeName(workDir_).toStdString(), &error)) {
            // Kept for the message, since workDir_ is cleared before the signal and a connected
            // slot finds the updater in its idle state.
            const QString folder = workDir_;
            workDir_.clear();
            emit failed(tr("Cannot prepare the download folder %1 (%2); the update is refused.")
                            .arg(folder, QString::fromStdString(error)));
            return false;
        }
        // Empties the folder but keeps it for the coming download. A package verified in an
        // earlier run and still waiting there is deleted too.
        clearWork(false);
        downloader_->setProxySettings(loadDownloadProxy());  // the update tab's proxy as it is now
        downloader_->setMode(QGCFileDownload::kSaveToFile);
        downloader_->setDownloadDirectory(workDir_);
        downloader_->setLimits(limits_.program);
        step_ = Step::Program;
        const QString url = packageUrl(source_.baseUrl, versionLine_);
        if (!downloader_->download(url)) {
            finishWithError(tr("Cannot download %1 into %2").arg(url, workDir_));
            return false;
        }
        return true;
    }
    // A folder of our own inside the program's folder: nothing there before it is verified, and
    // the final rename stays on one file system. A leftover of a cut run is emptied first.
    if (!QFileInfo(QFileInfo(target_).absolutePath()).isDir()) {
        emit failed(tr("There is no folder %1 to install into.").arg(QFileInfo(target_).absolutePath()));
        return false;
    }
    workDir_ = workFolderFor(target_);
    std::string error;
    if (!ensurePrivateDir(QFile::encodeName(workDir_).toStdString(), &error)) {
        workDir_.clear();
        emit failed(tr("Cannot prepare the download folder %1 (%2); the update is refused.")
                        .arg(workFolderFor(target_), QString::fromStdString(error)));
        return false;
    }
    clearWork(false);
    downloader_->setProxySettings(loadDownloadProxy());  // the update tab's proxy as it is now
    downloader_->setMode(QGCFileDownload::kSaveToFile);
    downloader_->setDownloadDirectory(workDir_);
    downloader_->setLimits(limits_.program);
    step_ = Step::Program;
    const QString url = programUrl(source_.baseUrl, appName_, versionLine_);
    if (!downloader_->download(url)) {
        finishWithError(tr("Cannot download %1 into %2").arg(url, workDir_));
        return false;
    }
    return true;
}

// Safe to repeat: without a work folder it stops after the two known files. verifyAndInstall()
// relies on this and clears workDir_ to keep a finished package out of reach.
void ClientUpdater::clearWork(bool removeFolder)
{
    if (!programFile_.isEmpty()) QFile::remove(programFile_);
    if (!signatureFile_.isEmpty()) QFile::remove(signatureFile_);
    programFile_.clear();
    signatureFile_.clear();
    if (workDir_.isEmpty()) return;
    // Only what lies directly in the folder and in the downloader's staging folder (links are
    // removed as links); the folder is ours (0700), a cut run may have left files in it.
    const QString staging = workDir_ + QLatin1Char('/') + QLatin1String(QGCFileDownload::kStagingFolderName);
    // The staging folder goes first, because rmdir() removes only empty folders and the work
    // folder contains it.
    for (const QString& dir : {staging, workDir_}) {
        const QFileInfo info(dir);
        // A link in place of the folder is skipped, so files elsewhere are not deleted through it.
        if (info.isSymLink() || !info.isDir()) continue;
        const QDir d(dir);
        // System adds dangling links and special files, which Files alone would leave out.
        for (const QString& name : d.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            QFile::remove(d.absoluteFilePath(name));
        if (removeFolder || dir == staging) QDir().rmdir(dir);
    }
}

void ClientUpdater::cancel()
{
    // Idle first: the "cancelled" the downloader reports is not a failure to pass on.
    step_ = Step::Idle;
    downloader_->cancel();
    clearWork(true);
    workDir_.clear();
    step_ = Step::Idle;
}

// The signal comes last, after the files are gone and the step is Idle, so a slot may start a new
// check() or install() at once.
void ClientUpdater::finishWithError(const QString& message)
{
    clearWork(true);
    workDir_.clear();
    step_ = Step::Idle;
    emit failed(message);
}

void ClientUpdater::onError(QString message)
{
    if (step_ == Step::Idle) return;
    // Without a signature the downloaded program is worthless, so the message names the file and
    // says that the update is refused. finishWithError() then deletes the program as well.
    if (step_ == Step::Signature)
        message = tr("The signature of %1 could not be downloaded (%2); the update is refused.")
                      .arg(packaged_ ? packageFileName(versionLine_) : programFileName(appName_, versionLine_), message);
    finishWithError(message);
}

// Moves the run on by one stage. In the List step the downloader returns text, so localFile holds
// the list itself; in the other steps it is a path.
void ClientUpdater::onFinished(QString remoteFile, QString localFile)
{
    switch (step_) {
    case Step::Idle:
        return;
    case Step::List: {
        // Idle before the signal, so a slot of checked() can call install() directly.
        step_ = Step::Idle;
        const Version best = bestVersion(localFile);
        emit checked(isNewer(best, appVersion_), best);
        return;
    }
    case Step::Program: {
        programFile_ = localFile;
        step_ = Step::Signature;
        // Only the limits change; proxy, save mode and folder are still those set by install().
        downloader_->setLimits(limits_.signature);
        const QString url = remoteFile + QStringLiteral(".sig");
        if (!downloader_->download(url)) finishWithError(tr("Cannot request the signature %1").arg(url));
        return;
    }
    case Step::Signature:
        signatureFile_ = localFile;
        verifyAndInstall();
        return;
    }
}

void ClientUpdater::verifyAndInstall()
{
    // Built from the version that was requested, not from the downloaded file's name, so the
    // signature has to fit what the user asked for.
    const QString name = packaged_ ? packageFileName(versionLine_) : programFileName(appName_, versionLine_);
    QFile program(programFile_);
    QFile signature(signatureFile_);
    if (!program.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Cannot read the downloaded update: %1").arg(program.errorString()));
        return;
    }
    const QByteArray bytes = program.readAll();
    const QByteArray sig = signature.readAll();
    program.close();
    signature.close();
    const Outcome verified = verifySignature(name, bytes, sig, source_.publicKey);
    if (!verified.ok) {
        finishWithError(verified.message);
        return;
    }
    QFile::remove(signatureFile_);
    signatureFile_.clear();
    if (packaged_) {
        // The verified package stays for the user to install; the program is not touched.
        const QString deb = programFile_;
        // Forgetting the file and the folder hands the package over: a later cancel() or failure
        // no longer finds it to delete.
        programFile_.clear();
        workDir_.clear();
        step_ = Step::Idle;
        emit packageReady(deb, packageInstallCommand(deb));
        return;
    }
    const QString downloaded = programFile_;
    // installProgram() disposes of the file from here on, so the member must not point to it any
    // more.
    programFile_.clear();
    const Outcome done = installProgram(downloaded, target_);
    // Runs after success and failure alike, since the work folder has no further use in either
    // case.
    clearWork(true);
    workDir_.clear();
    step_ = Step::Idle;
    if (!done.ok) {
        emit failed(done.message);
        return;
    }
    emit installed(target_);
}

}  // namespace update
}  // namespace cloudwend
