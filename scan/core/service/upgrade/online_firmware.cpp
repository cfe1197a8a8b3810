/*
 * Fetches a version list and then the packages of a release through one downloader, as a small
 * state machine: step_ leaves Idle for List or Packages and returns to Idle on success, failure or
 * cancel. The downloader's three signals are read according to step_ and ignored while it is Idle.
 * Packages are taken one at a time from the front of queue_, and each must pass
 * checkDownloadedPackage() before the next is requested. A failure or a cancel deletes the
 * packages fetched so far, so the caller gets the whole selection or nothing. Server, model, key
 * and folder must be set before a request starts.
 */
#include "service/upgrade/online_firmware.h"

#include <QFile>
#include <algorithm>

#include "firmware/input_file.h"
#include "shell/firmware_settings.h"
#include "shell/private_files.h"
#include "update/download_proxy.h"

namespace cloudwend {

// The tests run from cheap to costly: the name first, then the file size limit, and only then the
// opening with the key. `error` is written without a null check, so the caller must pass a string.
bool checkDownloadedPackage(const std::string& path, const std::string& model, char part,
                            const firmware::PackageKey& key, std::string* error)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto parsed = firmware::parsePackageName(name);
    if (!parsed) {
        *error = "the downloaded file " + name + " is not named as a firmware package";
        return false;
    }
    if (parsed->model != model) {
        *error = "the downloaded package " + name + " is for " + parsed->model + ", not " + model;
        return false;
    }
    if (parsed->part != part) {
        *error = "the downloaded package " + name + " is not the " + (part == 'M' ? "module" : "base") + " package";
        return false;
    }
    if (!firmware::checkInputFile(path, firmware::kMaxPackageFileBytes, error)) return false;
    const firmware::OpenedPackage opened = firmware::openPackage(path, key);
    if (!opened.ok()) {
        *error = "the downloaded package " + name + " is refused: " + opened.message;
        return false;
    }
    // The minimum depends on the trailer's erase-all setting, so it can only be worked out once
    // the package is open.
    const size_t minimum = firmware::minImageBytes(part, opened.trailer.eraseAll());
    if (opened.image.size() < minimum) {
        *error = "the downloaded package " + name + " is too short (" + std::to_string(opened.image.size()) +
                 " bytes of image, at least " + std::to_string(minimum) + ")";
        return false;
    }
    return true;
}

// The result points into `offers` and is valid only as long as that vector is unchanged;
// fetchList() clears the one behind offers().
const firmware::VersionOffer* chooseOffer(const std::vector<firmware::VersionOffer>& offers, const std::string& wanted)
{
    if (offers.empty()) return nullptr;
    if (wanted.empty()) {
        // The newest: the highest V, then R (the list's order is the server's).
        const firmware::VersionOffer* best = &offers.front();
        for (const auto& o : offers) {
            const auto a = firmware::parsePackageName(o.masterFile), b = firmware::parsePackageName(best->masterFile);
            // V decides before R: V03R01 beats V02R41, and V02R41 beats V02R09. The comparison is
            // strict, so of two equal offers the earlier one stays.
            if (a && b && (a->major > b->major || (a->major == b->major && a->minor > b->minor))) best = &o;
        }
        return best;
    }
    for (const auto& o : offers)
        if (o.label == wanted || o.line == wanted) return &o;
    return nullptr;
}

QString onlineDownloadFolder()
{
    const QString scratch = privateScratchFolder();
    if (scratch.isEmpty()) return QString();
    const QString dir = scratch + QStringLiteral("/online");
    std::string error;
    return ensurePrivateDir(QFile::encodeName(dir).toStdString(), &error) ? dir : QString();
}

// The downloader is not owned and must outlive this object's requests. Its signals carry no
// request id here, so nobody else may use it while busy() is true.
OnlineFirmware::OnlineFirmware(QGCFileDownload* downloader, QObject* parent) : QObject(parent), downloader_(downloader)
{
    connect(downloader_, &QGCFileDownload::downloadFinished, this, &OnlineFirmware::onFinished);
    connect(downloader_, &QGCFileDownload::error, this, &OnlineFirmware::onError);
    connect(downloader_, &QGCFileDownload::downloadProgress, this, &OnlineFirmware::onProgress);
}

// A call while busy returns false without a signal; the other false returns come with failed().
bool OnlineFirmware::fetchList()
{
    if (step_ != Step::Idle) return false;
    if (baseUrl_.isEmpty()) {
        emit failed(tr("No update server is set: enter its address in the update tab (更新)."));
        return false;
    }
    offers_.clear();
    // The proxy as the update tab has it now, not as it was when the downloader was made.
    downloader_->setProxySettings(loadDownloadProxy());
    downloader_->setMode(QGCFileDownload::kReturnText);
    downloader_->setDownloadDirectory(QString());
    downloader_->setLimits(listLimits_);
    // The handlers drop what arrives in Idle, so the step has to be set before the request is
    // made.
    step_ = Step::List;
    const QString url = QString::fromStdString(firmware::versionListUrl(baseUrl_.toStdString(), model_.toStdString()));
    if (!downloader_->download(url)) {
        fail(tr("Cannot request the version list %1").arg(url));
        return false;
    }
    return true;
}

// The file names are copied into queue_, so `offer` need not outlive the call.
bool OnlineFirmware::download(const firmware::VersionOffer& offer, bool module, bool base)
{
    if (step_ != Step::Idle) return false;
    if (!key_.set) {
        emit failed(QString::fromStdString(firmware::missingKeyMessage()));
        return false;
    }
    if (folder_.isEmpty()) {
        emit failed(tr("There is no private folder for the downloaded packages."));
        return false;
    }
    queue_.clear();
    modulePath_.clear();
    basePath_.clear();
    if (module) queue_.push_back({'M', offer.masterFile});
    // An offer without a base file is no error when the module is also wanted: only the module is
    // fetched and the base path stays empty in downloaded().
    if (base && !offer.platformFile.empty()) queue_.push_back({'P', offer.platformFile});
    if (queue_.empty()) {
        emit failed(tr("Nothing to download: tick the module and/or the base."));
        return false;
    }
    // A file of an earlier run under the same name is not taken for this one's.
    for (const auto& q : queue_) QFile::remove(folder_ + QLatin1Char('/') + QString::fromStdString(q.second));
    // Fixed for the whole run, while queue_ shrinks; onProgress() takes the number of finished
    // packages from the difference.
    total_ = static_cast<int>(queue_.size());
    step_ = Step::Packages;
    downloader_->setProxySettings(loadDownloadProxy());
    downloader_->setMode(QGCFileDownload::kSaveToFile);
    downloader_->setDownloadDirectory(folder_);
    downloader_->setLimits(packageLimits_);
    return startNext();
}

bool OnlineFirmware::startNext()
{
    const QString url = QString::fromStdString(
        firmware::packageUrl(baseUrl_.toStdString(), model_.toStdString(), queue_.front().second));
    if (!downloader_->download(url)) {
        fail(tr("Cannot request %1").arg(url));
        return false;
    }
    return true;
}

// Ends the run without emitting failed() or downloaded(); in Idle it does nothing.
void OnlineFirmware::cancel()
{
    if (step_ == Step::Idle) return;
    step_ = Step::Idle;  // the downloader's "cancelled" is not passed on as a failure
    downloader_->cancel();
    for (const QString& p : {modulePath_, basePath_})
        if (!p.isEmpty()) QFile::remove(p);
    modulePath_.clear();
    basePath_.clear();
    queue_.clear();
}

// The signal comes last, when the state is already Idle and cleaned up, so a slot connected to
// failed() may start a new request at once.
void OnlineFirmware::fail(const QString& message)
{
    step_ = Step::Idle;
    for (const QString& p : {modulePath_, basePath_})
        if (!p.isEmpty()) QFile::remove(p);
    modulePath_.clear();
    basePath_.clear();
    queue_.clear();
    emit failed(message);
}

void OnlineFirmware::onError(QString message)
{
    if (step_ == Step::Idle) return;
    // The package name is read from the queue while the message is built, before fail() empties
    // the queue.
    fail(step_ == Step::List ? tr("The version list could not be fetched: %1").arg(message)
                             : tr("The package %1 could not be downloaded: %2")
                                   .arg(QString::fromStdString(queue_.front().second), message));
}

void OnlineFirmware::onProgress(qint64 curr, qint64 total)
{
    // An unknown size (total 0 or less) is skipped, which also keeps the division below from
    // dividing by zero.
    if (step_ != Step::Packages || total <= 0 || total_ <= 0) return;
    const int done = total_ - static_cast<int>(queue_.size());
    const qint64 part = std::min<qint64>(1000, curr * 1000 / total);
    // Each package has an equal share whatever its size. With two packages and the second half
    // done: done = 1, part = 500, (1000 + 500) / 2 = 750.
    emit progress(static_cast<int>((done * 1000 + part) / total_));
}

void OnlineFirmware::onFinished(QString, QString localFile)
{
    if (step_ == Step::Idle) return;
    if (step_ == Step::List) {
        // Idle again before listed() is emitted, so a slot may call download() directly.
        step_ = Step::Idle;
        // In text mode `localFile` holds the text of the list itself, not a path.
        offers_ = firmware::parseVersionList(localFile.toStdString(), model_.toStdString(), device_);
        emit listed();
        return;
    }
    // The path is stored before the check, so that fail() finds and deletes a package that is
    // refused.
    const char part = queue_.front().first;
    (part == 'M' ? modulePath_ : basePath_) = localFile;
    std::string error;
    if (!checkDownloadedPackage(localFile.toStdString(), model_.toStdString(), part, key_, &error)) {
        fail(QString::fromStdString(error));
        return;
    }
    queue_.erase(queue_.begin());
    if (!queue_.empty()) {
        // The result needs no handling: if the request cannot be made, startNext() has already
        // gone through fail().
        startNext();
        return;
    }
    step_ = Step::Idle;
    emit progress(1000);
    emit downloaded(modulePath_, basePath_);
}

}  // namespace cloudwend
