#pragma once
// Online firmware: the update server's version list for a model, the download of the chosen
// release's packages through the project's downloader (QGCFileDownload, package limits) into
// a folder of the user's own, and the checks of each package (name against the model and the
// part, key and checksum, image size) before anything is flashed. The upgrade itself is the
// same procedure as for packages from disk (upgrade_procedure.h).
//
// Server layout: BASE/MODEL/update.txt lists lines HxxVxxRxx[-Tyyyymmdd] ("\r\n" separated);
// the packages are BASE/MODEL/MODEL-M-<line>.lumirak and, for models with a base board,
// BASE/MODEL/MODEL-P-<line>.lumirak. Runs on the thread of the downloader it is given.
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "firmware/firmware_package.h"
#include "update/file_download.h"

namespace cloudwend {

// Checks a downloaded package file before it may be flashed: its name (either grammar) is for
// `model` and the part ('M' module, 'P' base), it opens with the key (checksum), and its image
// has at least the part's minimum size. False with *error naming the cause.
bool checkDownloadedPackage(const std::string& path, const std::string& model, char part,
                            const firmware::PackageKey& key, std::string* error);

// The offer named by `wanted`: its label ("v2.4.1") or its line ("H01V02R41"); empty: the
// newest offer. Null when none fits.
const firmware::VersionOffer* chooseOffer(const std::vector<firmware::VersionOffer>& offers, const std::string& wanted);

// "online" in the private scratch folder (0700); empty when it cannot be made.
QString onlineDownloadFolder();

class OnlineFirmware : public QObject {
    Q_OBJECT
public:
    explicit OnlineFirmware(QGCFileDownload* downloader, QObject* parent = nullptr);

    void setServer(const QString& baseUrl) { baseUrl_ = baseUrl; }
    void setModel(const QString& model) { model_ = model; }
    void setDevice(const firmware::DeviceVersion& device) { device_ = device; }
    void setKey(const firmware::PackageKey& key) { key_ = key; }
    void setFolder(const QString& folder) { folder_ = folder; }
    // Tests shorten them; by default the downloader's list and package limits.
    void setLimits(const QGCFileDownload::Limits& list, const QGCFileDownload::Limits& package)
    {
        listLimits_ = list;
        packageLimits_ = package;
    }

    // Fetches the list; ends with listed() (offers() then holds the newer versions that fit
    // the device, possibly none) or failed().
    bool fetchList();
    const std::vector<firmware::VersionOffer>& offers() const { return offers_; }
    // Downloads the offer's module and/or base package and checks each; ends with
    // downloaded() or failed(). Nothing is kept of a package that failed its check.
    bool download(const firmware::VersionOffer& offer, bool module, bool base);
    void cancel();
    bool busy() const { return step_ != Step::Idle; }

signals:
    void listed();
    // Over the whole download (all packages), 0..1000.
    void progress(int permille);
    void downloaded(QString modulePackage, QString basePackage);
    void failed(QString message);

private slots:
    void onFinished(QString remoteFile, QString localFile);
    void onError(QString message);
    void onProgress(qint64 curr, qint64 total);

private:
    enum class Step { Idle, List, Packages };
    bool startNext();
    void fail(const QString& message);

    QGCFileDownload* downloader_;
    QString baseUrl_, model_, folder_;
    firmware::DeviceVersion device_;
    firmware::PackageKey key_;
    QGCFileDownload::Limits listLimits_ = QGCFileDownload::limitsFor(QGCFileDownload::Kind::List);
    QGCFileDownload::Limits packageLimits_ = QGCFileDownload::limitsFor(QGCFileDownload::Kind::Package);
    Step step_ = Step::Idle;
    std::vector<firmware::VersionOffer> offers_;
    std::vector<std::pair<char, std::string>> queue_;  // part, file name still to fetch
    int total_ = 0;
    QString modulePath_, basePath_;
};

}  // namespace cloudwend
