#include "update/file_download.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {
// The request attribute that carries the local file name of a mode-1 download.
constexpr QNetworkRequest::Attribute kLocalFileAttribute = QNetworkRequest::User;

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
    if (name == QLatin1String(".") || name == QLatin1String("..")) name.clear();
    return name;
}
}  // namespace

QGCFileDownload::QGCFileDownload(QObject* parent) : QNetworkAccessManager(parent)
{
    proxySettings_ = cloudwend::loadDownloadProxy();
    stallTimer_.setSingleShot(true);
    connect(&stallTimer_, &QTimer::timeout, this, &QGCFileDownload::onStalled);
}

QGCFileDownload::~QGCFileDownload()
{
    if (currentReply_) {
        currentReply_->disconnect(this);
        currentReply_->abort();
        currentReply_->deleteLater();
    }
}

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

bool QGCFileDownload::download(const QString& remoteFile, bool redirect)
{
    // One download at a time: a second request would be reported under the first one's name.
    if (!currentReply_.isNull()) {
        qWarning() << "a download is already running:" << requestedRemoteFile_;
        return false;
    }
    if (!redirect) {
        requestedRemoteFile_ = remoteFile;
        redirects_ = 0;
    }
    if (remoteFile.isEmpty()) {
        qWarning() << "downloadFile empty";
        return false;
    }
    if (remoteFileName(remoteFile).isEmpty()) {
        qWarning() << "Unabled to parse filename from downloadFile";
        return false;
    }
    const QString localFile = localFileFor(remoteFile);
    if (localFile.isEmpty()) {
        qWarning() << "Unabled to find writable download location. Tried downloads and temp directory.";
        return false;
    }
    const QUrl url = isHttpUrl(remoteFile) ? QUrl(remoteFile) : QUrl::fromLocalFile(remoteFile);
    if (!url.isValid()) {
        qWarning() << "Remote URL is invalid";
        return false;
    }

    QNetworkRequest request(url);
    request.setAttribute(kLocalFileAttribute, localFile);
    // Redirects are followed here, so that their number and scheme can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    if (!lock_.tryLock()) return false;
    setProxy(cloudwend::networkProxyFor(proxySettings_, url.toString()));
    QNetworkReply* reply = get(request);
    if (!reply) {
        qWarning() << "QNetworkAccessManager::get failed";
        lock_.unlock();
        return false;
    }
    currentReply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &QGCFileDownload::onProgress);
    connect(reply, &QNetworkReply::finished, this, &QGCFileDownload::onFinished);
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError code) { onReplyError(reply, static_cast<int>(code)); });
    stallTimer_.start(stallTimeoutMs_);
    lock_.unlock();
    return true;
}

void QGCFileDownload::onProgress(qint64 curr, qint64 total)
{
    stallTimer_.start(stallTimeoutMs_);
    emit downloadProgress(curr, total);
}

void QGCFileDownload::dropReply(QNetworkReply* reply)
{
    if (reply) reply->deleteLater();
    if (currentReply_ == reply) {
        currentReply_ = nullptr;
        stallTimer_.stop();
    }
}

// Ends a download for a reason of our own (stall, redirect rules, short body): the reply is
// silenced before it is aborted, so the user reads this one message and no "cancelled".
void QGCFileDownload::fail(QNetworkReply* reply, const QString& message)
{
    qWarning() << "download of" << requestedRemoteFile_ << "failed:" << message;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    dropReply(reply);
    emit error(message);
}

void QGCFileDownload::onStalled()
{
    if (!currentReply_) return;
    if (!lock_.tryLock()) {
        stallTimer_.start(100);
        return;
    }
    QNetworkReply* reply = currentReply_;
    lock_.unlock();
    fail(reply, tr("Download timed out: nothing received for %1 s").arg(stallTimeoutMs_ / 1000.0));
}

void QGCFileDownload::onFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    if (!lock_.tryLock()) return;

    if (reply->error() != QNetworkReply::NoError) {
        dropReply(reply);
        lock_.unlock();  // the error step reports
        return;
    }

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (target.isValid()) {
        const QUrl next = reply->url().resolved(target.toUrl());
        dropReply(reply);
        lock_.unlock();
        const QString scheme = next.scheme();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            fail(nullptr, tr("Redirect refused: %1 is not an http or https address").arg(next.toString()));
            return;
        }
        if (++redirects_ > kMaxRedirects) {
            fail(nullptr, tr("Too many redirects (more than %1)").arg(kMaxRedirects));
            return;
        }
        if (!download(next.toString(), true))
            fail(nullptr, tr("Could not follow the redirect to %1").arg(next.toString()));
        return;
    }

    const QByteArray body = reply->readAll();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && body.size() < announced.toLongLong()) {
        lock_.unlock();
        fail(reply, tr("Download incomplete: received %1 of %2 bytes").arg(body.size()).arg(announced.toLongLong()));
        return;
    }

    if (mode_ == kSaveToFile) {
        const QString localFile = reply->request().attribute(kLocalFileAttribute).toString();
        if (localFile.isEmpty()) {
            qWarning() << "Internal error";
            dropReply(reply);
            lock_.unlock();
            emit error(QStringLiteral("Internal error"));
            return;
        }
        QSaveFile file(localFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
            const QString why = file.errorString();
            file.cancelWriting();
            dropReply(reply);
            lock_.unlock();
            emit error(QStringLiteral("Could not save downloaded file to %1. Error: %2").arg(localFile, why));
            return;
        }
        dropReply(reply);
        lock_.unlock();
        emit downloadFinished(requestedRemoteFile_, localFile);
    } else {
        int end = body.indexOf('\0');
        const QString text = QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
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
        currentReply_ = nullptr;
        stallTimer_.stop();
    }
    if (reply) reply->deleteLater();
    emit error(text);
}

void QGCFileDownload::cancel()
{
    if (!lock_.tryLock()) return;
    QNetworkReply* reply = currentReply_;
    if (reply && !reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        currentReply_ = nullptr;
        stallTimer_.stop();
    }
    lock_.unlock();
}
