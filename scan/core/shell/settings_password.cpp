/*
 * Hashes, stores and checks the settings password. Setting one runs from the acceptability test
 * through hashSettingsPassword() to the store, which secureSettingsFile() narrows before syncing.
 * Checking reads a record back, splits it, and runs derive() again with the record's own salt and
 * iteration count. Both directions share derive(), so a change to its case folding, encoding or
 * digest would make existing records stop matching.
 */
#include "shell/settings_password.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "startup/startup_settings.h"

namespace cloudwend {

namespace {

const char kScheme[] = "pbkdf2-sha256";
// A record from a tampered store must not make a check take forever.
constexpr int kMaxIterations = 10000000;

bool derive(const QString& password, const QByteArray& salt, int iterations, QByteArray* out)
{
    QByteArray text = password.toCaseFolded().toUtf8();
    out->resize(kPasswordHashBytes);
    const int ok = PKCS5_PBKDF2_HMAC(text.constData(), text.size(),
                                     reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                                     EVP_sha256(), out->size(), reinterpret_cast<unsigned char*>(out->data()));
    // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be
    // optimised away.
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
    return ok == 1;
}

}  // namespace

QString hashSettingsPassword(const QString& password, int iterations)
{
    // The same range is enforced when checking, so a record made here is not refused later for its
    // count.
    if (iterations < 1 || iterations > kMaxIterations) return QString();
    QByteArray salt(kPasswordSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size()) != 1) return QString();
    QByteArray hash;
    if (!derive(password, salt, iterations, &hash)) return QString();
    // The 16-byte salt becomes 24 base64 characters and the 32-byte hash 44. Base64 uses neither
    // '$' nor ':', so the fields split cleanly with either separator.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool checkSettingsPassword(const QString& password, const QString& record)
{
    QStringList parts = record.split(QLatin1Char('$'));
    // A record without '$' stays in one piece, which is the cue to try ':'.
    if (parts.size() == 1) parts = record.split(QLatin1Char(':'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // Any non-empty salt length is accepted, but the hash must be exactly 32 bytes because the
    // comparison below reads that many from both buffers.
    if (salt.isEmpty() || expected.size() != kPasswordHashBytes) return false;
    QByteArray actual;
    // Using the record's count means that raising kPasswordIterations leaves older records valid.
    if (!derive(password, salt, iterations, &actual)) return false;
    return CRYPTO_memcmp(actual.constData(), expected.constData(), static_cast<size_t>(kPasswordHashBytes)) == 0;
}

QString storedPasswordRecord()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    return s->value(QLatin1String(kPasswordKey)).toString();
}

bool hasSettingsPassword()
{
    // A malformed record still counts as a password being set, although no password matches it.
    return !storedPasswordRecord().isEmpty();
}

bool isAcceptableSettingsPassword(const QString& password)
{
    // Nothing is trimmed: " a" is accepted and its space is part of what gets hashed.
    for (const QChar c : password)
        if (!c.isSpace()) return true;
    return false;
}

bool storeSettingsPassword(const QString& password, QString* error)
{
    if (password.isEmpty()) {
        if (error) *error = QStringLiteral("the password is empty");
        return false;
    }
    if (!isAcceptableSettingsPassword(password)) {
        if (error) *error = QStringLiteral("the password needs at least one character that is not a space");
        return false;
    }
    const QString record = hashSettingsPassword(password);
    if (record.isEmpty()) {
        if (error) *error = QStringLiteral("the password could not be hashed (random source or OpenSSL failed)");
        return false;
    }
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    s->setValue(QLatin1String(kPasswordKey), record);
    // setValue() only queues the record, and QSettings may write it from the event loop, so the
    // file is narrowed and synced at once. status() is read afterwards because the sync is what
    // reveals a write error.
    secureSettingsFile(*s);
    if (s->status() != QSettings::NoError) {
        if (error) *error = QStringLiteral("the settings file %1 could not be written").arg(s->fileName());
        return false;
    }
    return true;
}

bool verifySettingsPassword(const QString& password)
{
    // With no password stored the record is empty, splits into one part and matches nothing, not
    // even an empty password.
    return checkSettingsPassword(password, storedPasswordRecord());
}

QString calibrationPasswordRecord()
{
    // A default-constructed QSettings opens the application's own store, separate from the
    // openUiSettingsStore() call behind the fallback.
    const QString own = QSettings().value(QLatin1String(kCalibrationPasswordKey)).toString();
    return own.isEmpty() ? storedPasswordRecord() : own;
}

namespace {

// The store's file exists and is owner-only before anything is written into it. QSettings
// replaces the file through a temporary one that takes the existing file's mode, so the new
// content is never readable by others.
void prepareOwnerOnlyFile(const QString& fileName)
{
    if (fileName.isEmpty()) return;
    // open() does not create missing parent folders, so they are made first.
    QDir().mkpath(QFileInfo(fileName).path());
    const QByteArray path = QFile::encodeName(fileName);
    // There is no O_TRUNC, so existing settings survive. O_NONBLOCK makes opening a FIFO without a
    // reader fail instead of hanging.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0) return;  // the sync reports what is wrong with the file
    struct stat st {};
    // Only a regular file with group or other bits is changed, and the owner's bits are kept: 0644
    // becomes 0600 and 0755 becomes 0700.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

}  // namespace

void secureSettingsFile(QSettings& store)
{
    // Stores in other formats skip the file preparation and are just synced.
    if (store.format() == QSettings::NativeFormat || store.format() == QSettings::IniFormat)
        prepareOwnerOnlyFile(store.fileName());
    store.sync();
}

}  // namespace cloudwend
