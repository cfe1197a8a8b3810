/*
 * Formats export rows as text lines and writes them to a file. TextScanWriter remembers the first
 * failure after open, so a caller may ignore the result of write and rely on close.
 */
#include "export/export_text.h"

namespace cloudwend {

namespace {
// The minus sign costs one decimal: 5.5 gives "5.50000" and -0.25 gives "-0.2500", both seven
// characters.
int angleDecimals(double v)
{
    if (v >= 100) return 3;
    if (v >= 10) return 4;
    if (v >= 0) return 5;
    if (v > -10) return 4;
    if (v > -100) return 3;
    return 2;
}
constexpr int kDistanceDigits = 5;
}  // namespace

QString formatExportAngle(double v) { return QString::number(v, 'f', angleDecimals(v)); }

// 1234.56 gives "1234.6"; from 100000 on the format turns to an exponent, 123456 giving
// "1.2346e+05".
QString formatExportDistance(double d) { return QString::number(d, 'g', kDistanceDigits); }

QByteArray exportTextLine(const ExportRow& r)
{
    return QStringLiteral("original angle:%1  |  correction value:%2  |  correction angle:%3  |  zero angle:%4  |   "
                          "distance:%5\n")
        .arg(formatExportAngle(r.originalAngle), formatExportAngle(r.correctionValue),
             formatExportAngle(r.correctionAngle), formatExportAngle(r.zeroAngle), formatExportDistance(r.distance))
        .toLatin1();
}

bool TextScanWriter::open(const QString& path)
{
    if (file_.isOpen()) file_.close();
    file_.setFileName(path);
    ok_ = file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    error_ = ok_ ? QString() : file_.errorString();
    return ok_;
}

bool TextScanWriter::write(const ExportRow& row)
{
    if (!file_.isOpen()) return false;
    const QByteArray line = exportTextLine(row);
    // After a failure no more lines are sent, which keeps the first error text.
    if (ok_ && file_.write(line) != line.size()) {
        ok_ = false;
        error_ = file_.errorString();
    }
    return ok_;
}

bool TextScanWriter::close()
{
    // A repeated close returns the earlier verdict.
    if (!file_.isOpen()) return ok_;
    // Writes are buffered, so a full disk may show only here.
    if (ok_ && !file_.flush()) {
        ok_ = false;
        error_ = file_.errorString();
    }
    file_.close();
    if (ok_ && file_.error() != QFileDevice::NoError) {
        ok_ = false;
        error_ = file_.errorString();
    }
    return ok_;
}

}  // namespace cloudwend
