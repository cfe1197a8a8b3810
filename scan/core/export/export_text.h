#pragma once
// The text export: one line per point, no header, Latin-1 (the lines hold only ASCII):
//   "original angle:5.50000  |  correction value:-0.2500  |  correction angle:360.750  |  zero angle:1.25000  |   distance:1234.5\n"
// Angles are fixed-point with as many decimals as keep them seven characters wide below
// 1000; the distance has 5 significant digits in the general format.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "export/export_row.h"

namespace cloudwend {

QString formatExportAngle(double value);
QString formatExportDistance(double distanceMm);
QByteArray exportTextLine(const ExportRow& row);

class TextScanWriter {
public:
    // Opens (truncates) the file; false when it cannot be opened.
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    // False once any line could not be written whole (a full disk, a lost mount).
    bool write(const ExportRow& row);
    // Flushes and closes; false when any write or the close failed since open.
    bool close();
    QString errorString() const { return error_; }

private:
    QFile file_;
    bool ok_ = true;
    QString error_;
};

}  // namespace cloudwend
