// The settings password: salted PBKDF2 records, case-insensitive checks, the store file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/settings_password.h"
#include "startup/startup_settings.h"

using namespace cloudwend;

namespace {
// Cheap records for the pure checks; the stored ones use the real count.
constexpr int kFastIterations = 1000;
// A calibration password record as earlier builds wrote it (':' between the fields, salt
// 0x01..0x10) for "Bench-Key7".
const char kColonRecord[] = "pbkdf2-sha256:20000:AQIDBAUGBwgJCgsMDQ4PEA==:WmJouFOVMu7z2EPtXbISeV9zSozg1zqROzeCbmgzSbk=";

// Opens the store only to learn its file name, then reads the file directly, so the check sees the
// bytes on disk and not what QSettings returns. The caller owns the opened store, hence the
// unique_ptr. The result is empty when the file cannot be opened.
QByteArray storeFileBytes()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    QFile f(s->fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Permission bits of the store file, or -1 when it cannot be examined, which equals no expected
// mode.
int storeFileMode()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    struct stat st {};
    if (::stat(s->fileName().toLocal8Bit().constData(), &st) != 0) return -1;
    return st.st_mode & 0777;
}
}  // namespace

// The order of the slots matters, because Qt Test runs them as declared and the later ones share
// one store file. storedHashNeverHoldsThePassword needs a store without a password and leaves
// "Opal-Harbour-42" in it; the next two slots rely on that. The last slot replaces the password
// and so has to stay last.
class SettingsPasswordTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checks_data();
    void checks();
    void saltIsFresh();
    void malformedRecordsMatchNothing_data();
    void malformedRecordsMatchNothing();
    void colonRecordsStillUnlock();
    void storedHashNeverHoldsThePassword();
    void calibrationPrefersItsOwnRecord();
    void blankPasswordsAreRefused();
    void storeFileIsOwnerOnlyFromItsCreation();

private:
    // Holds the settings of this run and is deleted with the object, so the user's own settings
    // are not touched.
    QTemporaryDir home;
};

// Runs before the other slots, so both variables point into the temporary folder before the first
// QSettings is created.
void SettingsPasswordTest::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // Test mode would send Qt's standard paths to another place than the two variables above.
    QStandardPaths::setTestModeEnabled(false);
}

void SettingsPasswordTest::checks_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same") << "Bench-7" << "Bench-7" << true;
    QTest::newRow("other case") << "Bench-7" << "bENCH-7" << true;
    // Folding has to cover letters outside ASCII: Ä and ä, Ö and ö count as equal.
    QTest::newRow("non-latin folds too") << "Äpfel-Öl" << "äPFEL-öL" << true;
    QTest::newRow("wrong") << "Bench-7" << "Bench-8" << false;
    QTest::newRow("prefix") << "Bench-7" << "Bench-" << false;
    QTest::newRow("empty given") << "Bench-7" << "" << false;
    // Blanks are not trimmed from a typed password; a trailing one makes it a different password.
    QTest::newRow("trailing space counts") << "Bench-7" << "Bench-7 " << false;
}

void SettingsPasswordTest::checks()
{
    QFETCH(QString, set);
    QFETCH(QString, given);
    QFETCH(bool, accepted);
    const QString record = hashSettingsPassword(set, kFastIterations);
    // The record carries its own iteration count. The check gets no count as an argument, so
    // records made with 1000 and with the real count can be verified by the same call.
    QVERIFY(record.startsWith("pbkdf2-sha256$1000$"));
    QCOMPARE(checkSettingsPassword(given, record), accepted);
}

void SettingsPasswordTest::saltIsFresh()
{
    const QString a = hashSettingsPassword("same", kFastIterations);
    const QString b = hashSettingsPassword("same", kFastIterations);
    QVERIFY(a != b);
    // The fields are scheme, count, salt and hash. Base64 does not use '$', so splitting on it is
    // exact.
    QCOMPARE(a.split('$').size(), 4);
    QCOMPARE(QByteArray::fromBase64(a.split('$')[2].toLatin1()).size(), kPasswordSaltBytes);
    QVERIFY(checkSettingsPassword("same", a) && checkSettingsPassword("same", b));
}

void SettingsPasswordTest::malformedRecordsMatchNothing_data()
{
    // The rows reuse the salt and hash of a good record for "pw", so each is refused for the one
    // part that was altered.
    const QString good = hashSettingsPassword("pw", kFastIterations);
    const QStringList parts = good.split('$');
    QTest::addColumn<QString>("record");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain text") << QString("pw");
    QTest::newRow("other scheme") << QString("md5$1000$%1$%2").arg(parts[2], parts[3]);
    QTest::newRow("zero iterations") << QString("pbkdf2-sha256$0$%1$%2").arg(parts[2], parts[3]);
    // The count has to be refused before it is used: two billion rounds would keep the check busy
    // for a very long time.
    QTest::newRow("huge iterations") << QString("pbkdf2-sha256$2000000000$%1$%2").arg(parts[2], parts[3]);
    // "AAAA" decodes to 3 bytes, while a SHA-256 hash has 32. A comparison over the shorter length
    // only would need to match just those three.
    QTest::newRow("short hash") << QString("pbkdf2-sha256$1000$%1$AAAA").arg(parts[2]);
    // The two '$' in a row leave an empty salt, but still four fields, so counting fields does not
    // catch it.
    QTest::newRow("no salt") << QString("pbkdf2-sha256$1000$$%1").arg(parts[3]);
    QTest::newRow("colons, cut short") << QString("pbkdf2-sha256:1000:");
    QTest::newRow("colons, other scheme") << QString("md5:1000:%1:%2").arg(parts[2], parts[3]);
    QTest::newRow("colons, bad count") << QString("pbkdf2-sha256:x:%1:%2").arg(parts[2], parts[3]);
    // Split on '$' this gives two fields and on ':' three, so neither reading is a whole record.
    QTest::newRow("mixed separators") << QString("pbkdf2-sha256$1000:%1:%2").arg(parts[2], parts[3]);
}

void SettingsPasswordTest::malformedRecordsMatchNothing()
{
    QFETCH(QString, record);
    // "pw" is the right password for the hash used in the rows. The empty password is tried as
    // well, so that an empty record does not count as "no password needed".
    QVERIFY(!checkSettingsPassword("pw", record));
    QVERIFY(!checkSettingsPassword("", record));
}

void SettingsPasswordTest::colonRecordsStillUnlock()
{
    const struct {
        const char* typed;
        bool ok;
    } cases[] = {{"Bench-Key7", true}, {"bench-key7", true}, {"BENCH-KEY7", true}, {"Bench-Key", false},
                 {"", false}, {"Bench-Key7 ", false}};
    // The record holds the password in the form older builds folded it to, so the three spellings
    // must all match, while a shortened one or a trailing blank must not.
    for (const auto& c : cases) QVERIFY2(checkSettingsPassword(c.typed, kColonRecord) == c.ok, c.typed);
}

void SettingsPasswordTest::storedHashNeverHoldsThePassword()
{
    // Nothing is stored yet, and in that state the empty password must not verify either.
    QVERIFY(!hasSettingsPassword());
    QVERIFY(!verifySettingsPassword(""));
    QString error;
    QVERIFY(!storeSettingsPassword("", &error));
    QVERIFY(!hasSettingsPassword());
    QVERIFY2(storeSettingsPassword("Opal-Harbour-42", &error), qPrintable(error));
    QVERIFY(hasSettingsPassword());
    // Stored records use the full count, not the fast one of the pure checks.
    QVERIFY(storedPasswordRecord().startsWith(QString("pbkdf2-sha256$%1$").arg(kPasswordIterations)));
    QVERIFY(verifySettingsPassword("opal-harbour-42"));
    QVERIFY(!verifySettingsPassword("Opal-Harbour-43"));
    const QByteArray file = storeFileBytes();
    QVERIFY(!file.isEmpty());
    // Looks for the password as typed, in both foldings, and for its first word, so a partly
    // readable copy is found too.
    for (const char* form : {"Opal-Harbour-42", "opal-harbour-42", "OPAL-HARBOUR-42", "Opal"})
        QVERIFY2(!file.contains(form), form);
    QCOMPARE(storeFileMode(), 0600);
    // A later write of the start-up choices keeps the file owner-only.
    saveUiSettings(UiSettings());
    QCOMPARE(storeFileMode(), 0600);
    QVERIFY(verifySettingsPassword("OPAL-harbour-42"));
}

// Runs after a settings password was stored above.
void SettingsPasswordTest::calibrationPrefersItsOwnRecord()
{
    QVERIFY(hasSettingsPassword());
    // Without a record of its own, the calibration page falls back to the settings password.
    QCOMPARE(calibrationPasswordRecord(), storedPasswordRecord());
    QSettings().setValue(QLatin1String(kCalibrationPasswordKey), QString::fromLatin1(kColonRecord));
    QCOMPARE(calibrationPasswordRecord(), QString::fromLatin1(kColonRecord));
    QVERIFY(checkSettingsPassword("bench-KEY7", calibrationPasswordRecord()));
    // Once it has its own record, that one replaces the settings password and does not add to it.
    QVERIFY(!checkSettingsPassword("Opal-Harbour-42", calibrationPasswordRecord()));
    // An empty value counts as no record, so the fallback applies again. The key is then removed
    // to leave the store as it was found.
    QSettings().setValue(QLatin1String(kCalibrationPasswordKey), QString());
    QCOMPARE(calibrationPasswordRecord(), storedPasswordRecord());
    QSettings().remove(QLatin1String(kCalibrationPasswordKey));
}

// Runs after a settings password was stored above: a refused one leaves it in place.
void SettingsPasswordTest::blankPasswordsAreRefused()
{
    // One character that is not a blank is enough, and blanks around it are allowed: " a " passes,
    // " \t \n" does not.
    const struct {
        const char* text;
        bool acceptable;
    } cases[] = {{"", false},   {" ", false},       {"   ", false}, {"\t", false}, {" \t \n", false},
                 {"a", true},   {" a ", true},      {"\t7", true},  {"Opal Harbour", true}};
    for (const auto& c : cases) QVERIFY2(isAcceptableSettingsPassword(c.text) == c.acceptable, c.text);
    // A no-break and an ideographic space are blanks too.
    QVERIFY(!isAcceptableSettingsPassword(QString(QChar(0x00A0)) + QChar(0x3000)));
    // Compared as a whole record. Each store draws a fresh salt, so even storing the same password
    // again would change it.
    const QString before = storedPasswordRecord();
    QVERIFY(!before.isEmpty());
    for (const char* blank : {" ", "    ", "\t "}) {
        QString error;
        QVERIFY2(!storeSettingsPassword(blank, &error), blank);
        QVERIFY2(error.contains("not a space"), qPrintable(error));
    }
    QCOMPARE(storedPasswordRecord(), before);
    QVERIFY(verifySettingsPassword("opal-harbour-42"));
}

// The store file is 0600 from the moment it exists: it is never created wider and narrowed
// afterwards (which would leave a window in which others can read it). The folder is watched
// while the password is stored: a change of mode of the store file itself (IN_ATTRIB) is that
// window; its replacement through a temporary file that already has the final mode is not.
void SettingsPasswordTest::storeFileIsOwnerOnlyFromItsCreation()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    const QString fileName = s->fileName();
    // Closed before the watch starts, because a QSettings object may write its file when it is
    // destroyed.
    s.reset();
    // inotify can only watch a folder that exists.
    QVERIFY(QDir().mkpath(QFileInfo(fileName).path()));
    const QByteArray base = QFileInfo(fileName).fileName().toLocal8Bit();
    const mode_t savedMask = ::umask(022);  // the usual one: a plain creation would give 0644
    // The first pass stores into a missing file, the second over the file that the first one left.
    for (const bool existed : {false, true}) {
        if (!existed) QFile::remove(fileName);
        // Non-blocking, so that read() returns -1 once the queue is empty and ends the loop below
        // instead of waiting.
        const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(in >= 0);
        // The folder is watched and not the file, which may not exist yet and may be replaced by a
        // rename; a watch on the file would stay with the old one.
        QVERIFY(::inotify_add_watch(in, QFile::encodeName(QFileInfo(fileName).path()).constData(),
                                    IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0);
        QString error;
        QVERIFY2(storeSettingsPassword(existed ? "Second-Wharf-3" : "First-Wharf-2", &error), qPrintable(error));
        int attribs = 0, appearances = 0;
        // Aligned because the bytes are read in place as inotify_event structures.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events for the folder itself have no name (len 0). The comparison leaves out
                // temporary files, which may have their mode set before they are renamed.
                if (e->len > 0 && base == e->name) {
                    if (e->mask & IN_ATTRIB) ++attribs;
                    if (e->mask & (IN_CREATE | IN_MOVED_TO)) ++appearances;
                }
                // Records vary in length: a 16-byte header plus len bytes of padded name, so a
                // name padded to 16 bytes makes a step of 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        ::close(in);
        // Without this, a watch that saw nothing would pass the next check with a count of 0.
        QVERIFY(appearances > 0);
        QVERIFY2(attribs == 0, existed ? "the existing store file had its mode changed" : "the new store file was narrowed after its creation");
        QCOMPARE(storeFileMode(), 0600);
    }
    // A store file an earlier build left 0644 is narrowed before the record is written into it.
    QVERIFY(QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
    // Confirms the starting point, so the 0600 below has to come from storing the password.
    QCOMPARE(storeFileMode(), 0644);
    QString error;
    QVERIFY2(storeSettingsPassword("Third-Wharf-4", &error), qPrintable(error));
    QCOMPARE(storeFileMode(), 0600);
    QVERIFY(verifySettingsPassword("third-wharf-4"));
    ::umask(savedMask);
}

QTEST_GUILESS_MAIN(SettingsPasswordTest)
#include "settings_password_test.moc"
