// The settings password: salted PBKDF2 records, case-insensitive checks, the store file.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "shell/settings_password.h"
#include "startup/startup_settings.h"

using namespace cloudwend;

namespace {
// Cheap records for the pure checks; the stored ones use the real count.
constexpr int kFastIterations = 1000;
// A calibration password record as earlier builds wrote it (':' between the fields, salt
// 0x01..0x10) for "Bench-Key7".
const char kColonRecord[] = "pbkdf2-sha256:20000:AQIDBAUGBwgJCgsMDQ4PEA==:WmJouFOVMu7z2EPtXbISeV9zSozg1zqROzeCbmgzSbk=";

QByteArray storeFileBytes()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    QFile f(s->fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int storeFileMode()
{
    std::unique_ptr<QSettings> s(openUiSettingsStore());
    struct stat st {};
    if (::stat(s->fileName().toLocal8Bit().constData(), &st) != 0) return -1;
    return st.st_mode & 0777;
}
}  // namespace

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

private:
    QTemporaryDir home;
};

void SettingsPasswordTest::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QStandardPaths::setTestModeEnabled(false);
}

void SettingsPasswordTest::checks_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same") << "Bench-7" << "Bench-7" << true;
    QTest::newRow("other case") << "Bench-7" << "bENCH-7" << true;
    QTest::newRow("non-latin folds too") << "Äpfel-Öl" << "äPFEL-öL" << true;
    QTest::newRow("wrong") << "Bench-7" << "Bench-8" << false;
    QTest::newRow("prefix") << "Bench-7" << "Bench-" << false;
    QTest::newRow("empty given") << "Bench-7" << "" << false;
    QTest::newRow("trailing space counts") << "Bench-7" << "Bench-7 " << false;
}

void SettingsPasswordTest::checks()
{
    QFETCH(QString, set);
    QFETCH(QString, given);
    QFETCH(bool, accepted);
    const QString record = hashSettingsPassword(set, kFastIterations);
    QVERIFY(record.startsWith("pbkdf2-sha256$1000$"));
    QCOMPARE(checkSettingsPassword(given, record), accepted);
}

void SettingsPasswordTest::saltIsFresh()
{
    const QString a = hashSettingsPassword("same", kFastIterations);
    const QString b = hashSettingsPassword("same", kFastIterations);
    QVERIFY(a != b);
    QCOMPARE(a.split('$').size(), 4);
    QCOMPARE(QByteArray::fromBase64(a.split('$')[2].toLatin1()).size(), kPasswordSaltBytes);
    QVERIFY(checkSettingsPassword("same", a) && checkSettingsPassword("same", b));
}

void SettingsPasswordTest::malformedRecordsMatchNothing_data()
{
    const QString good = hashSettingsPassword("pw", kFastIterations);
    const QStringList parts = good.split('$');
    QTest::addColumn<QString>("record");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain text") << QString("pw");
    QTest::newRow("other scheme") << QString("md5$1000$%1$%2").arg(parts[2], parts[3]);
    QTest::newRow("zero iterations") << QString("pbkdf2-sha256$0$%1$%2").arg(parts[2], parts[3]);
    QTest::newRow("huge iterations") << QString("pbkdf2-sha256$2000000000$%1$%2").arg(parts[2], parts[3]);
    QTest::newRow("short hash") << QString("pbkdf2-sha256$1000$%1$AAAA").arg(parts[2]);
    QTest::newRow("no salt") << QString("pbkdf2-sha256$1000$$%1").arg(parts[3]);
    QTest::newRow("colons, cut short") << QString("pbkdf2-sha256:1000:");
    QTest::newRow("colons, other scheme") << QString("md5:1000:%1:%2").arg(parts[2], parts[3]);
    QTest::newRow("colons, bad count") << QString("pbkdf2-sha256:x:%1:%2").arg(parts[2], parts[3]);
    QTest::newRow("mixed separators") << QString("pbkdf2-sha256$1000:%1:%2").arg(parts[2], parts[3]);
}

void SettingsPasswordTest::malformedRecordsMatchNothing()
{
    QFETCH(QString, record);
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
    for (const auto& c : cases) QVERIFY2(checkSettingsPassword(c.typed, kColonRecord) == c.ok, c.typed);
}

void SettingsPasswordTest::storedHashNeverHoldsThePassword()
{
    QVERIFY(!hasSettingsPassword());
    QVERIFY(!verifySettingsPassword(""));
    QString error;
    QVERIFY(!storeSettingsPassword("", &error));
    QVERIFY(!hasSettingsPassword());
    QVERIFY2(storeSettingsPassword("Opal-Harbour-42", &error), qPrintable(error));
    QVERIFY(hasSettingsPassword());
    QVERIFY(storedPasswordRecord().startsWith(QString("pbkdf2-sha256$%1$").arg(kPasswordIterations)));
    QVERIFY(verifySettingsPassword("opal-harbour-42"));
    QVERIFY(!verifySettingsPassword("Opal-Harbour-43"));
    const QByteArray file = storeFileBytes();
    QVERIFY(!file.isEmpty());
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
    QCOMPARE(calibrationPasswordRecord(), storedPasswordRecord());
    QSettings().setValue(QLatin1String(kCalibrationPasswordKey), QString::fromLatin1(kColonRecord));
    QCOMPARE(calibrationPasswordRecord(), QString::fromLatin1(kColonRecord));
    QVERIFY(checkSettingsPassword("bench-KEY7", calibrationPasswordRecord()));
    QVERIFY(!checkSettingsPassword("Opal-Harbour-42", calibrationPasswordRecord()));
    QSettings().setValue(QLatin1String(kCalibrationPasswordKey), QString());
    QCOMPARE(calibrationPasswordRecord(), storedPasswordRecord());
    QSettings().remove(QLatin1String(kCalibrationPasswordKey));
}

QTEST_GUILESS_MAIN(SettingsPasswordTest)
#include "settings_password_test.moc"
