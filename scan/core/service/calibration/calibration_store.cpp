#include "service/calibration/calibration_store.h"

// Narrow text only: the keys are 8-bit serial numbers, the values numbers.
#define SI_NO_CONVERSION
// The packaged header keeps its template bodies behind this switch.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstring>
#include <string>

#include "firmware/input_file.h"
#include "shell/c_numbers.h"
#include "startup/startup_settings.h"

namespace cloudwend {

namespace {

constexpr size_t kMaxValueChars = 63;

bool parseDocument(const QByteArray& bytes, CSimpleIniA& ini)
{
    ini.SetUnicode(false);
    ini.SetSpaces(true);
    return ini.LoadData(bytes.constData(), static_cast<size_t>(bytes.size())) >= 0;
}

// SimpleIni writes "\n" on this platform; the file format wants CR LF on every line.
QByteArray withCrLf(const std::string& text)
{
    QByteArray out;
    out.reserve(static_cast<int>(text.size() + text.size() / 16 + 2));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.append('\r');
        out.append(text[i]);
    }
    return out;
}

enum class ReadResult { Read, Missing, Failed };

ReadResult readFile(const QString& path, QByteArray& bytes, QString* error)
{
    if (!QFile::exists(path)) return ReadResult::Missing;
    // A regular file of a sane size only: a folder, a FIFO or /dev/zero in its place is an error.
    std::string text, why;
    if (!firmware::readInputFile(QFile::encodeName(path).toStdString(), firmware::kMaxCalibrationFileBytes, &text, &why)) {
        if (error) *error = QStringLiteral("cannot read %1").arg(QString::fromStdString(why));
        return ReadResult::Failed;
    }
    bytes = QByteArray::fromStdString(text);
    return ReadResult::Read;
}

}  // namespace

QString CalibrationStore::defaultPath()
{
    // One file for the viewer and the command-line tool, whatever the process calls itself.
    return QDir(sharedDataFolder()).filePath(QString::fromLatin1(kFileName));
}

QString CalibrationStore::workingDirectoryPath() { return QString::fromLatin1(kFileName); }

CalibrationStore::CalibrationStore(const QString& path, const QString& fallbackPath)
    : path_(path), fallbackPath_(fallbackPath)
{
}

namespace {

// The fallback, when there is one and it is another file than `path`.
bool distinctFallback(const QString& path, const QString& fallback)
{
    return !fallback.isEmpty() && QFileInfo(fallback).absoluteFilePath() != QFileInfo(path).absoluteFilePath();
}

// Reads `path`, or the fallback while `path` does not exist. *from names the file read.
ReadResult readWithFallback(const QString& path, const QString& fallback, QByteArray& bytes, QString* from,
                            QString* error)
{
    *from = path;
    const ReadResult r = readFile(path, bytes, error);
    if (r != ReadResult::Missing || !distinctFallback(path, fallback)) return r;
    *from = fallback;
    return readFile(fallback, bytes, error);
}

}  // namespace

CalibrationStore::LoadResult CalibrationStore::load(QString* error)
{
    document_.clear();
    loadedFrom_.clear();
    loadedFallback_ = false;
    QByteArray bytes;
    QString from;
    switch (readWithFallback(path_, fallbackPath_, bytes, &from, error)) {
    case ReadResult::Missing:
        return LoadResult::Missing;
    case ReadResult::Failed:
        return LoadResult::Failed;
    case ReadResult::Read:
        break;
    }
    CSimpleIniA ini;
    if (!parseDocument(bytes, ini)) {
        if (error) *error = QStringLiteral("cannot parse %1").arg(from);
        return LoadResult::Failed;
    }
    document_ = bytes;
    loadedFrom_ = QFileInfo(from).absoluteFilePath();
    loadedFallback_ = from != path_;
    return LoadResult::Loaded;
}

double CalibrationStore::parseValue(const char* text)
{
    if (!text || std::strlen(text) > kMaxValueChars) return 0;
    // Leading blanks are allowed, as the C library's reading of the value allowed them.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' || *text == '\r') ++text;
    return parseCDouble(text).value_or(0.0);
}

bool CalibrationStore::hasEntry(const QString& serial) const
{
    if (serial.isEmpty()) return false;
    CSimpleIniA ini;
    if (!parseDocument(document_, ini)) return false;
    return ini.GetValue(kSection, serial.toLocal8Bit().constData(), nullptr) != nullptr;
}

double CalibrationStore::correctionFor(const QString& serial) const
{
    if (serial.isEmpty()) return 0;
    CSimpleIniA ini;
    if (!parseDocument(document_, ini)) return 0;
    return parseValue(ini.GetValue(kSection, serial.toLocal8Bit().constData(), nullptr));
}

QString CalibrationStore::valueText(double correctionDeg)
{
    // "%f" of the C locale: six decimals and a point, under any locale of the process.
    return QString::fromStdString(formatCFixed(correctionDeg, 6));
}

bool CalibrationStore::save(const QString& serial, double correctionDeg, QString* error)
{
    if (serial.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("the device reported no serial number");
        return false;
    }
    // Merge into what is on disk now, not into an older copy; while the data folder has no
    // file yet, into the working directory's one, so its other units come along.
    QByteArray bytes;
    QString from;
    if (readWithFallback(path_, fallbackPath_, bytes, &from, error) == ReadResult::Failed) return false;
    CSimpleIniA ini;
    if (!parseDocument(bytes, ini)) {
        if (error) *error = QStringLiteral("cannot parse %1; left unchanged").arg(from);
        return false;
    }
    const QByteArray value = valueText(correctionDeg).toLatin1();
    if (ini.SetValue(kSection, serial.toLocal8Bit().constData(), value.constData()) < 0) {
        if (error) *error = QStringLiteral("cannot store the entry");
        return false;
    }
    std::string text;
    if (ini.Save(text, false) < 0) {
        if (error) *error = QStringLiteral("cannot format %1").arg(path_);
        return false;
    }
    const QByteArray out = withCrLf(text);

    const QFileInfo info(path_);
    QDir().mkpath(info.absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
        return false;
    }
    document_ = out;
    loadedFrom_ = QFileInfo(path_).absoluteFilePath();
    loadedFallback_ = false;
    return true;
}

}  // namespace cloudwend
