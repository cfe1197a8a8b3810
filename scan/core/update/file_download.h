#pragma once
// QGCFileDownload: one HTTP(S) download at a time, either saved to a file (mode 1) or handed
// back as text (mode 0). Used by the client update and the firmware package download.
//
// Every download has a stall limit (no byte for kStallTimeoutMs ends it with a message), an
// overall deadline (bytes trickling in slowly enough to dodge the stall limit do not keep it
// alive for ever) and a size limit (checked against the announced length before the body and
// against what arrives while it arrives; nothing larger is ever held in memory or on disk). At
// most kMaxRedirects redirects are followed and only to http/https, and a body shorter than the
// Content-Length the server announced is an error, never a saved file. The proxy of the update
// settings is applied to every request (see download_proxy.h).
//
// Mode 1 names the local file after the address first requested; a redirect never chooses it.
// The body is written to a file created O_EXCL|O_NOFOLLOW (0600) in a folder only the owner can
// enter (kStagingFolderName, 0700) beside the destination, synced, and renamed over the
// destination only when it is complete: a link planted at the destination is replaced, never
// followed, and a failed or cut download leaves nothing under the destination name.
//
// Thread rules: GUI (or main) thread only; the lock only keeps the cancel, finished and
// download steps from interleaving through the event loop.
#include <QByteArray>
#include <QElapsedTimer>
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

    // The most a download may bring, by what it is: the update list is a handful of short lines,
    // a signature 64 bytes, a firmware package a few hundred KiB of flash image, the program a
    // few tens of MiB.
    static constexpr qint64 kMaxListBytes = 64 * 1024;
    static constexpr qint64 kMaxSignatureBytes = 4 * 1024;
    static constexpr qint64 kMaxPackageBytes = 1024 * 1024;
    static constexpr qint64 kMaxProgramBytes = 256 * 1024 * 1024;
    // The longest a whole download may take, redirects included. The program's limit lets its
    // largest size through at about 150 KB/s.
    static constexpr int kSmallFileDeadlineMs = 2 * 60 * 1000;  // list, signature
    static constexpr int kPackageDeadlineMs = 5 * 60 * 1000;
    static constexpr int kProgramDeadlineMs = 30 * 60 * 1000;

    // The folder beside the destination that holds bodies until they are complete.
    static constexpr const char* kStagingFolderName = ".cloudwend-partial";

    enum class Kind { List, Signature, Package, Program };
    struct Limits {
        qint64 maxBytes = kMaxPackageBytes;
        int deadlineMs = kPackageDeadlineMs;
    };
    static Limits limitsFor(Kind kind);

    explicit QGCFileDownload(QObject* parent = nullptr);
    ~QGCFileDownload() override;

    void setMode(int mode) { mode_ = mode; }
    int mode() const { return mode_; }
    // Where mode 1 saves files; empty = the user's download folder, else the temporary folder.
    // The folder must exist.
    void setDownloadDirectory(const QString& dir) { downloadDir_ = dir; }
    // A download that receives nothing for this long ends with an error (tests shorten it).
    void setStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }
    // Size and time limits of the next download (kept until changed; package limits at first).
    void setLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }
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
    void onDeadline();
    void onProgress(qint64 curr, qint64 total);

private:
    void onReplyError(QNetworkReply* reply, int code);
    void onMetaData(QNetworkReply* reply);
    // Takes what has arrived; false when the download was ended (limit, file error).
    bool consume(QNetworkReply* reply);
    void dropReply(QNetworkReply* reply);
    void fail(QNetworkReply* reply, const QString& message);
    // Staging file of the current mode-1 download.
    bool writeStaged(const QByteArray& bytes, QString* why);
    bool commitStaged(QString* why);
    void discardStaged();
    void endTimers();

    int mode_ = kReturnText;
    QString requestedRemoteFile_;
    QString localFile_;  // from the requested address, fixed for the whole request
    QString downloadDir_;
    QPointer<QNetworkReply> currentReply_;
    QMutex lock_;
    QTimer stallTimer_;
    QTimer deadlineTimer_;
    QElapsedTimer requestClock_;  // since the request (not its redirects) started
    int stallTimeoutMs_ = kStallTimeoutMs;
    Limits limits_;
    int redirects_ = 0;
    qint64 replyBytes_ = 0;  // body bytes of the current reply so far
    QByteArray text_;        // mode 0 body
    QString stagingDir_;
    QString stagedFile_;
    int stagedFd_ = -1;
    cloudwend::DownloadProxySettings proxySettings_;
};
