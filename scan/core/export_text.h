#pragma once
// The text export: one line per point, no header, Latin-1 (the lines hold only ASCII):
//   "original angle:5.50000  |  correction value:-0.2500  |  correction angle:360.750  |  zero angle:1.25000  |   distance:1234.5\n"
// Angles are fixed-point with as many decimals as keep them seven characters wide below
// 1000; the distance has 5 significant digits in the general format.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "export_row.h"

namespace cloudwend {

QString formatExportAngle(double value);
QString formatExportDistance(double distanceMm);
QByteArray exportTextLine(const ExportRow& row);

class TextScanWriter {
public:
    // Opens (truncates) the file; false when it cannot be opened.
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    void write(const ExportRow& row);
    void close();

private:
    QFile file_;
};

}  // namespace cloudwend
