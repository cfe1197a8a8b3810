/*
 * Turns a password into a one-line text record and checks typed text against such a record. Making
 * and checking both go through the same derivation, so letter case is folded alike on both sides.
 * The record carries its own iteration count and salt, and a check uses those values, so records
 * made with another count still verify.
 */
#include "calibration_password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

namespace cloudwend {

namespace {

constexpr int kIterations = 20000;
constexpr int kSaltBytes = 16;
// A stored hash must decode to exactly this length, so changing the value makes existing records
// fail the check.
constexpr int kHashBytes = 32;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toCaseFolded().toUtf8(), salt,
                                              iterations, kHashBytes);
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // The differences are gathered over the full length, so the time taken does not show where the
    // first mismatch lies.
    for (int i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

QString makePasswordRecord(const QString& password, const QByteArray& saltIn)
{
    QByteArray salt = saltIn;
    if (salt.isEmpty()) {
        salt.resize(kSaltBytes);
        for (int i = 0; i < kSaltBytes; ++i)
            salt[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    // Base64 text contains no colon, so splitting the record on colons gives back exactly four
    // parts.
    return QStringLiteral("%1:%2:%3:%4")
        .arg(kScheme)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derive(password, salt, kIterations).toBase64()));
}

bool verifyPasswordRecord(const QString& typed, const QString& record)
{
    const QStringList parts = record.split(QLatin1Char(':'));
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper limit keeps a damaged record from tying up the derivation for a very long time.
    if (!ok || iterations < 1 || iterations > 10000000) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (salt.isEmpty() || expected.size() != kHashBytes) return false;
    return sameBytes(derive(typed, salt, iterations), expected);
}

bool verifyCalibrationPassword(QSettings& settings, const QString& typed)
{
    // A missing setting reads as an empty string, which splits into one part and is refused.
    return verifyPasswordRecord(typed, settings.value(QString::fromLatin1(kCalibrationPasswordKey)).toString());
}

}  // namespace cloudwend
