#pragma once
// The host-side zero-correction file "LidarAngleCalibration.ini": one section
// "CALIBRATION", one key per device serial number, the correction in degrees written
// with "%f". Entries are "key = value" lines ending in CR LF, no UTF-8 signature; keys
// are compared ignoring letter case.
//
// Every save reads the file afresh, changes one entry and writes the whole document
// through a temporary file and a rename, so other units' entries survive (also those
// written by another program instance) and a crash never leaves a half-written file.
// A file that exists but cannot be read is never overwritten.
//
// Where it lives: the user's data folder, shared by the viewer and the command-line tool.
// Older installations kept the file in the working directory; while the data folder has
// none, that file is read (and its entries are carried into the data folder's file by the
// first save). The working directory's file itself is never written.
//
// The value is read and written as C-locale text whatever the process's locale.
//
// Interface thread only.
#include <QString>

namespace cloudwend {

class CalibrationStore {
public:
    static constexpr const char* kFileName = "LidarAngleCalibration.ini";
    static constexpr const char* kSection = "CALIBRATION";

    // The file in the user's data directory, shared by the viewer and the command-line tool
    // (the folder is created when missing).
    static QString defaultPath();

    // "LidarAngleCalibration.ini" in the process's working directory, resolved when read.
    static QString workingDirectoryPath();

    // `path` is read and written; `fallbackPath` is only read, while `path` does not exist
    // (empty: no fallback).
    explicit CalibrationStore(const QString& path = defaultPath(),
                              const QString& fallbackPath = workingDirectoryPath());
    const QString& path() const { return path_; }

    enum class LoadResult { Loaded, Missing, Failed };
    // Reads the file into memory. Missing and Failed leave the in-memory entries empty.
    LoadResult load(QString* error = nullptr);
    // The absolute name of the file the last load() read; empty when it read none.
    const QString& loadedFrom() const { return loadedFrom_; }
    // True when the last load() read the fallback because `path` does not exist.
    bool loadedFallback() const { return loadedFallback_; }

    // The stored correction of a unit in degrees; 0 when the serial number is empty, the
    // key is missing, the value is longer than 63 characters or is not entirely a number.
    double correctionFor(const QString& serial) const;
    bool hasEntry(const QString& serial) const;

    // Stores the correction of one unit in `path`. Fails (and writes nothing) for an empty
    // serial number, an unreadable existing file or a failed write; error names the cause.
    // While `path` does not exist, the fallback's entries are the document the entry joins.
    bool save(const QString& serial, double correctionDeg, QString* error = nullptr);

    // The value text a correction is stored as ("%f").
    static QString valueText(double correctionDeg);
    // The rule for reading a stored value back.
    static double parseValue(const char* text);

private:
    QString path_;
    QString fallbackPath_;
    QString loadedFrom_;
    bool loadedFallback_ = false;
    QByteArray document_;  // the file as last read or written
};

}  // namespace cloudwend
