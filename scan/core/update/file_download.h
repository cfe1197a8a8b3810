#pragma once
// QGCFileDownload: one HTTP(S) download at a time, either saved to a file (mode 1) or handed
// back as text (mode 0). Used by the client update and the firmware package download.
//
// Every download has a stall limit (no byte for kStallTimeoutMs ends it with a message), at most
// kMaxRedirects redirects are followed and only to http/https, and a body shorter than the
// Content-Length the server announced is an error, never a saved file. The proxy of the update
// settings is applied to every request (see download_proxy.h).
//
// Thread rules: GUI (or main) thread only; the lock only keeps the cancel, finished and
// download steps from interleaving through the event loop.
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "update/download_proxy.h"

class QNetworkReply;

class QGCFileDownload : public QNetworkAccessManager {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;
    static constexpr int kStallTimeoutMs = 30000;
    static constexpr int kSaveToFile = 1;
    static constexpr int kReturnText = 0;

    explicit QGCFileDownload(QObject* parent = nullptr);
    ~QGCFileDownload() override;

    void setMode(int mode) { mode_ = mode; }
    int mode() const { return mode_; }
    // Where mode 1 saves files; empty = the user's download folder, else the temporary folder.
    void setDownloadDirectory(const QString& dir) { downloadDir_ = dir; }
    // A download that receives nothing for this long ends with an error (tests shorten it).
    void setStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }
    // The proxy every request goes through; the constructor reads the saved one, the update
    // settings call this again when the user changes it.
    void setProxySettings(const cloudwend::DownloadProxySettings& proxy) { proxySettings_ = proxy; }
    bool busy() const { return !currentReply_.isNull(); }

    // redirect: false for a new request, true when following a redirect.
    bool download(const QString& remoteFile, bool redirect = false);
    void cancel();

    // The local file a mode-1 download of remoteFile is saved to (empty when none can be found).
    QString localFileFor(const QString& remoteFile) const;

signals:
    void downloadProgress(qint64 curr, qint64 total);
    // Mode 0: localFile carries the downloaded text.
    void downloadFinished(QString remoteFile, QString localFile);
    void error(QString errorMsg);

private slots:
    void onFinished();
    void onStalled();
    void onProgress(qint64 curr, qint64 total);

private:
    void onReplyError(QNetworkReply* reply, int code);
    void dropReply(QNetworkReply* reply);
    void fail(QNetworkReply* reply, const QString& message);

    int mode_ = kReturnText;
    QString requestedRemoteFile_;
    QString downloadDir_;
    QPointer<QNetworkReply> currentReply_;
    QMutex lock_;
    QTimer stallTimer_;
    int stallTimeoutMs_ = kStallTimeoutMs;
    int redirects_ = 0;
    cloudwend::DownloadProxySettings proxySettings_;
};
