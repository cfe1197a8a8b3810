/*
 * Fetches one file or text at a time, driven by the Qt event loop. download() starts the request
 * and both timers; consume() counts the arriving bytes and puts them in text_ or a staging file.
 * onFinished() then follows a redirect, renames the staged file into place or emits the text.
 * currentReply_ marks the running download: it is set before signals are connected and cleared
 * when the download ends, so a late signal from a dropped reply can be told apart. The lock is not
 * recursive, so steps use tryLock() and release it before calling fail().
 */
#include "update/file_download.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/private_files.h"

namespace {
// The request attribute that carries the local file name of a mode-1 download.
constexpr QNetworkRequest::Attribute kLocalFileAttribute = QNetworkRequest::User;
// What Qt may hold of a body before this class takes it (the size limit is checked on each take).
constexpr qint64 kReadBufferBytes = 64 * 1024;

// The prefix test is case-sensitive. download() takes whatever does not match as a path on this
// machine.
bool isHttpUrl(const QString& s)
{
    return s.startsWith(QLatin1String("http:")) || s.startsWith(QLatin1String("https:"));
}

// The file name a remote file is saved under: its last path component, cut before any "?".
QString remoteFileName(const QString& remoteFile)
{
    QString name = remoteFile.section(QLatin1Char('/'), -1);
    const int q = name.indexOf(QLatin1Char('?'));
    if (q >= 0) name = name.left(q);
    // These two would name a folder instead of a file, so they count as having no name.
    if (name == QLatin1String(".") || name == QLatin1String("..")) name.clear();
    return name;
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// With the manual redirect policy Qt sets this attribute and leaves the following to onFinished().
bool isRedirect(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}
}  // namespace

QGCFileDownload::Limits QGCFileDownload::limitsFor(Kind kind)
{
    switch (kind) {
    case Kind::List:
        return {kMaxListBytes, kSmallFileDeadlineMs};
    case Kind::Signature:
        return {kMaxSignatureBytes, kSmallFileDeadlineMs};
    case Kind::Package:
        return {kMaxPackageBytes, kPackageDeadlineMs};
    case Kind::Program:
        return {kMaxProgramBytes, kProgramDeadlineMs};
    }
    // Reached just for a value outside the enum; it yields the package limits, the defaults of
    // Limits.
    return Limits();
}

QGCFileDownload::QGCFileDownload(QObject* parent) : QNetworkAccessManager(parent)
{
    proxySettings_ = cloudwend::loadDownloadProxy();
    // Single shot, because each arrival restarts it: it fires after one full interval of silence.
    stallTimer_.setSingleShot(true);
    connect(&stallTimer_, &QTimer::timeout, this, &QGCFileDownload::onStalled);
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, &QGCFileDownload::onDeadline);
}

QGCFileDownload::~QGCFileDownload()
{
    if (currentReply_) {
        // abort() emits signals, so the reply is disconnected first to keep them from reaching an
        // object that is being destroyed.
        currentReply_->disconnect(this);
        currentReply_->abort();
        currentReply_->deleteLater();
    }
    discardStaged();
}

// Builds the path without checking that the folder exists; writeStaged() tests that when it opens
// the staging file.
QString QGCFileDownload::localFileFor(const QString& remoteFile) const
{
    const QString name = remoteFileName(remoteFile);
    if (name.isEmpty()) return QString();
    QString dir = downloadDir_;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (dir.isEmpty()) return QString();
    return dir + QLatin1Char('/') + name;
}

// A false return emits no error(), so the caller has to report it, as onFinished() does for a
// redirect it cannot follow.
bool QGCFileDownload::download(const QString& remoteFile, bool redirect)
{
    // One download at a time: a second request would be reported under the first one's name.
    if (!currentReply_.isNull()) {
        qWarning() << "a download is already running:" << requestedRemoteFile_;
        return false;
    }
    // A redirect keeps the requested name, the redirect count and the local file of the request it
    // belongs to.
    if (!redirect) {
        requestedRemoteFile_ = remoteFile;
        redirects_ = 0;
        localFile_.clear();
        discardStaged();
    }
    if (remoteFile.isEmpty()) {
        qWarning() << "downloadFile empty";
        return false;
    }
    // The local name is the requested one's: a redirect target names nothing on this machine.
    if (!redirect) {
        if (remoteFileName(remoteFile).isEmpty()) {
            qWarning() << "Unabled to parse filename from downloadFile";
            return false;
        }
        localFile_ = localFileFor(remoteFile);
        if (localFile_.isEmpty()) {
            qWarning() << "Unabled to find writable download location. Tried downloads and temp directory.";
            return false;
        }
    }
    // QNetworkAccessManager also serves file: URLs, so a local path runs through the same steps as
    // a web address.
    const QUrl url = isHttpUrl(remoteFile) ? QUrl(remoteFile) : QUrl::fromLocalFile(remoteFile);
    if (!url.isValid()) {
        qWarning() << "Remote URL is invalid";
        return false;
    }

    QNetworkRequest request(url);
    request.setAttribute(kLocalFileAttribute, localFile_);
    // Redirects are followed here, so that their number and scheme can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Fails instead of waiting: a slot that calls download() from inside a locked step, on the
    // same thread, would otherwise block for ever.
    if (!lock_.tryLock()) return false;
    // The proxy belongs to the manager, so it must be set before get(). It is chosen again for
    // each redirect because it depends on the address.
    setProxy(cloudwend::networkProxyFor(proxySettings_, url.toString()));
    QNetworkReply* reply = get(request);
    if (!reply) {
        qWarning() << "QNetworkAccessManager::get failed";
        lock_.unlock();
        return false;
    }
    currentReply_ = reply;
    // Counted per reply, so the body of a redirect answer does not use up the size limit of the
    // file that follows.
    replyBytes_ = 0;
    text_.clear();
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &QGCFileDownload::onProgress);
    connect(reply, &QNetworkReply::finished, this, &QGCFileDownload::onFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onMetaData(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { consume(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError code) { onReplyError(reply, static_cast<int>(code)); });
    stallTimer_.start(stallTimeoutMs_);
    // The deadline covers the whole request, redirects included.
    if (!redirect) requestClock_.start();
    // A redirect gets what is left: with the 300000 ms package limit and 20000 ms already used,
    // the timer starts at 280000. An overrun is clamped to 0 and fires on the next pass of the
    // event loop.
    deadlineTimer_.start(static_cast<int>(qMax<qint64>(0, limits_.deadlineMs - requestClock_.elapsed())));
    lock_.unlock();
    return true;
}

void QGCFileDownload::onMetaData(QNetworkReply* reply)
{
    if (reply != currentReply_) return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // A server may send no length; then the running count in consume() is what enforces the limit.
    if (announced.isValid() && announced.toLongLong() > limits_.maxBytes)
        fail(reply, tr("Download refused: the server announces %1 bytes, more than the %2 allowed")
                        .arg(announced.toLongLong())
                        .arg(limits_.maxBytes));
}

// Runs on each readyRead and once more from onFinished() for the bytes still buffered. After false
// the reply has been dropped and error() emitted, so the caller must just return.
bool QGCFileDownload::consume(QNetworkReply* reply)
{
    if (reply != currentReply_) return false;
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty()) return true;
    stallTimer_.start(stallTimeoutMs_);
    // Counted before anything is stored, so the piece that crosses the limit is neither appended
    // nor written.
    replyBytes_ += bytes.size();
    if (replyBytes_ > limits_.maxBytes) {
        fail(reply, tr("Download refused: more than the %1 bytes allowed").arg(limits_.maxBytes));
        return false;
    }
    // What a redirect answer carries is not the file.
    if (isRedirect(reply)) return true;
    if (mode_ != kSaveToFile) {
        text_.append(bytes);
        return true;
    }
    QString why;
    if (!writeStaged(bytes, &why)) {
        fail(reply, QStringLiteral("Could not save downloaded file to %1. Error: %2").arg(localFile_, why));
        return false;
    }
    return true;
}

bool QGCFileDownload::writeStaged(const QByteArray& bytes, QString* why)
{
    // The file is opened by the first call and reused by later ones. A call with no bytes still
    // creates it, which commitStaged() uses for an empty body.
    if (stagedFd_ < 0) {
        const QString dir = QFileInfo(localFile_).absolutePath();
        if (!QFileInfo(dir).isDir()) {
            *why = tr("no folder %1").arg(dir);
            return false;
        }
        // A folder beside the destination is normally on the same file system, which rename()
        // needs: it cannot move a file across file systems.
        stagingDir_ = dir + QLatin1Char('/') + QLatin1String(kStagingFolderName);
        std::string error;
        if (!cloudwend::ensurePrivateDir(QFile::encodeName(stagingDir_).toStdString(), &error)) {
            *why = QString::fromStdString(error);
            // Forgotten so that discardStaged() does not try to remove a folder this download
            // could not use.
            stagingDir_.clear();
            return false;
        }
        // A fresh name each time; O_EXCL and O_NOFOLLOW refuse whatever is already there.
        int openError = 0;
        // Only a name collision is tried again, up to eight times in all; another error would come
        // back with a new name too.
        for (int attempt = 0; attempt < 8 && stagedFd_ < 0; ++attempt) {
            const QString name = QStringLiteral("%1/%2.%3-%4")
                                     .arg(stagingDir_, QFileInfo(localFile_).fileName())
                                     .arg(::getpid())
                                     .arg(QRandomGenerator::global()->generate64(), 0, 16);
            stagedFd_ = ::open(QFile::encodeName(name).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Saved at once, since later calls may change errno before the message is built.
            openError = errno;
            if (stagedFd_ >= 0) stagedFile_ = name;
            else if (openError != EEXIST) break;
        }
        if (stagedFd_ < 0) {
            *why = tr("cannot create a file in %1: %2").arg(stagingDir_, errnoText(openError));
            return false;
        }
    }
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    // write() may take less than asked: if it accepts 40000 of 65536 bytes, the loop goes on with
    // the remaining 25536.
    while (left > 0) {
        const ssize_t n = ::write(stagedFd_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO supplies the message.
            const int err = n < 0 ? errno : EIO;
            *why = errnoText(err);
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool QGCFileDownload::commitStaged(QString* why)
{
    // An empty body still makes a (empty) file.
    if (stagedFd_ < 0 && !writeStaged(QByteArray(), why)) return false;
    // Synced before the rename, so that a power loss cannot leave the destination name on data
    // that never reached the disk.
    const bool synced = ::fsync(stagedFd_) == 0;
    int err = errno;
    const bool closed = ::close(stagedFd_) == 0;
    // If the sync failed, its errno is kept; otherwise err takes the one left by close().
    if (synced) err = errno;
    // Cleared even when close() failed, so that discardStaged() does not close the same number
    // again. On failure the staged file remains for the caller to discard.
    stagedFd_ = -1;
    if (!synced || !closed) {
        *why = errnoText(err);
        return false;
    }
    // rename replaces whatever is at the destination (a link included) instead of writing
    // through it.
    if (::rename(QFile::encodeName(stagedFile_).constData(), QFile::encodeName(localFile_).constData()) != 0) {
        *why = errnoText(errno);
        return false;
    }
    // The staged name no longer exists after the rename; clearing it leaves discardStaged() just
    // the folder to remove.
    stagedFile_.clear();
    // Syncing the folder makes the rename itself durable. Its result is ignored because the
    // complete file is already in place.
    const QByteArray dir = QFile::encodeName(QFileInfo(localFile_).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    discardStaged();  // the staging folder goes when it is empty
    return true;
}

// May be called at any point and repeatedly: each field is tested before use and reset afterwards.
void QGCFileDownload::discardStaged()
{
    if (stagedFd_ >= 0) ::close(stagedFd_);
    stagedFd_ = -1;
    if (!stagedFile_.isEmpty()) ::unlink(QFile::encodeName(stagedFile_).constData());
    stagedFile_.clear();
    // Another download into the same folder may still use it; then it stays.
    if (!stagingDir_.isEmpty()) ::rmdir(QFile::encodeName(stagingDir_).constData());
    stagingDir_.clear();
}

void QGCFileDownload::onProgress(qint64 curr, qint64 total)
{
    if (sender() != currentReply_.data()) return;
    stallTimer_.start(stallTimeoutMs_);
    if (!isRedirect(currentReply_)) emit downloadProgress(curr, total);
}

void QGCFileDownload::endTimers()
{
    stallTimer_.stop();
    deadlineTimer_.stop();
}

void QGCFileDownload::dropReply(QNetworkReply* reply)
{
    // deleteLater() because this can run inside a signal of the reply itself.
    if (reply) reply->deleteLater();
    if (currentReply_ == reply) {
        currentReply_ = nullptr;
        endTimers();
    }
}

// Ends a download for a reason of our own (stall, deadline, size, redirect rules, short body):
// the reply is silenced before it is aborted, so the user reads this one message and no
// "cancelled".
void QGCFileDownload::fail(QNetworkReply* reply, const QString& message)
{
    qWarning() << "download of" << requestedRemoteFile_ << "failed:" << message;
    // Null when the redirect step has already dropped its reply.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    dropReply(reply);
    endTimers();
    discardStaged();
    text_.clear();
    // Emitted last, when the object is idle again, so a receiver may start the next download from
    // its slot.
    emit error(message);
}

void QGCFileDownload::onStalled()
{
    if (!currentReply_) return;
    if (!lock_.tryLock()) {
        // Another step holds the lock, so the timeout is tried again in 100 ms instead of being
        // lost.
        stallTimer_.start(100);
        return;
    }
    QNetworkReply* reply = currentReply_;
    lock_.unlock();
    fail(reply, tr("Download timed out: nothing received for %1 s").arg(stallTimeoutMs_ / 1000.0));
}

void QGCFileDownload::onDeadline()
{
    if (!currentReply_) return;
    if (!lock_.tryLock()) {
        deadlineTimer_.start(100);
        return;
    }
    QNetworkReply* reply = currentReply_;
    lock_.unlock();
    fail(reply, tr("Download timed out: not complete after %1 s").arg(limits_.deadlineMs / 1000.0));
}

void QGCFileDownload::onFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    if (reply != currentReply_) {
        reply->deleteLater();
        return;
    }
    if (!lock_.tryLock()) return;

    if (reply->error() != QNetworkReply::NoError) {
        dropReply(reply);
        discardStaged();
        lock_.unlock();  // the error step reports
        return;
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid()) {
        const QUrl next = reply->url().resolved(target.toUrl());
        // Dropped before following, because download() refuses to start while currentReply_ is
        // set.
        dropReply(reply);
        lock_.unlock();
        const QString scheme = next.scheme();
        // Without this check download() would take a target of another scheme as a local path.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            fail(nullptr, tr("Redirect refused: %1 is not an http or https address").arg(next.toString()));
            return;
        }
        // The count is raised first: the fifth redirect gives 5 and is followed, the sixth gives 6
        // and ends the download.
        if (++redirects_ > kMaxRedirects) {
            fail(nullptr, tr("Too many redirects (more than %1)").arg(kMaxRedirects));
            return;
        }
        if (!download(next.toString(), true))
            fail(nullptr, tr("Could not follow the redirect to %1").arg(next.toString()));
        return;
    }

    lock_.unlock();
    // The last bytes may still be buffered, and replyBytes_ can be compared with the announced
    // length only once they are taken.
    if (!consume(reply)) return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && replyBytes_ < announced.toLongLong()) {
        fail(reply, tr("Download incomplete: received %1 of %2 bytes").arg(replyBytes_).arg(announced.toLongLong()));
        return;
    }
    if (!lock_.tryLock()) return;

    if (mode_ == kSaveToFile) {
        if (localFile_.isEmpty()) {
            qWarning() << "Internal error";
            dropReply(reply);
            lock_.unlock();
            emit error(QStringLiteral("Internal error"));
            return;
        }
        QString why;
        if (!commitStaged(&why)) {
            discardStaged();
            dropReply(reply);
            lock_.unlock();
            emit error(QStringLiteral("Could not save downloaded file to %1. Error: %2").arg(localFile_, why));
            return;
        }
        // Reply and lock are released before the signal, so a receiver can start the next download
        // at once.
        dropReply(reply);
        lock_.unlock();
        emit downloadFinished(requestedRemoteFile_, localFile_);
    } else {
        // The text ends at the first zero byte, if there is one: "ab", zero, "cd" is reported as
        // "ab".
        const int end = text_.indexOf('\0');
        const QString text = QString::fromUtf8(text_.constData(), end < 0 ? text_.size() : end);
        text_.clear();
        dropReply(reply);
        lock_.unlock();
        emit downloadFinished(requestedRemoteFile_, text);
    }
}

void QGCFileDownload::onReplyError(QNetworkReply* reply, int code)
{
    QString text;
    if (code == QNetworkReply::OperationCanceledError) text = QStringLiteral("Download cancelled");
    else if (code == QNetworkReply::ContentNotFoundError) text = QStringLiteral("Error: File Not Found");
    else text = QStringLiteral("Error during download. Error: %1").arg(code);
    if (reply) qWarning() << "download of" << reply->url().toString() << "failed:" << reply->errorString();
    // The reply is done; its finished step only deletes it.
    if (reply == currentReply_) {
        // Cleared before error() is emitted, so busy() is already false for the receiver.
        currentReply_ = nullptr;
        endTimers();
        discardStaged();
        text_.clear();
    }
    if (reply) reply->deleteLater();
    emit error(text);
}

void QGCFileDownload::cancel()
{
    if (!lock_.tryLock()) return;
    QNetworkReply* reply = currentReply_;
    if (reply && !reply->isFinished()) {
        // abort() can come back through onReplyError(), which clears currentReply_ and reports the
        // cancellation; the local pointer stays usable for deleteLater().
        reply->abort();
        reply->deleteLater();
        currentReply_ = nullptr;
        endTimers();
    }
    discardStaged();
    lock_.unlock();
}
