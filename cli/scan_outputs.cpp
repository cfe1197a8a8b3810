/*
 * Saves revolutions in the format that the file name's ending selects. writeRevolutions() picks
 * the writer, and all three writers take their rows from rowsOf(), so the same point gets the same
 * computed values whichever format is chosen. The formats differ in how they keep revolutions
 * apart: a column in CSV, a sheet each in a workbook, and plain succession in text.
 */
#include "scan_outputs.h"

#include <QFile>
#include <QTextStream>

#include "export/export_row.h"
#include "export/export_text.h"
#include "export/export_xlsx.h"
#include "export/scan_export.h"

namespace cli {

OutputKind outputKindOf(const QString& path)
{
    // CSV is settled here, in any letter case ("Scan.CSV" counts), before the shared export code
    // is asked about the other formats.
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) return OutputKind::Csv;
    switch (cloudwend::exportFormatOf(path)) {
    case cloudwend::ExportFormat::Text: return OutputKind::Text;
    case cloudwend::ExportFormat::Workbook: return OutputKind::Workbook;
    default: return OutputKind::Unknown;
    }
}

namespace {

// Each row carries the index of its point in the revolution, which lets writeCsv() fetch fields of
// the point itself.
std::vector<cloudwend::IndexedExportRow> rowsOf(const QVector<node_info>& rev, const QString& modelName, double zeroDeg)
{
    return cloudwend::exportRowsOf(rev.constData(), rev.size(), modelName, zeroDeg);
}

bool writeCsv(const QString& path, const QVector<QVector<node_info>>& revolutions, const QString& modelName,
              double zeroDeg, std::string* error)
{
    QFile f(path);
    // An existing file of that name is emptied at this point, before any row is computed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = path.toStdString() + ": " + f.errorString().toStdString();
        return false;
    }
    QTextStream out(&f);
    out << "revolution,index,angle,distance,intensity,original_angle,correction_value,zero_angle,stamp_ns,"
           "scan_frequency_hz\n";
    // The revolution column counts from 0, whereas the workbook's sheet names count from 1.
    for (int r = 0; r < revolutions.size(); ++r) {
        const auto& rev = revolutions[r];
        for (const cloudwend::IndexedExportRow& ir : rowsOf(rev, modelName, zeroDeg)) {
            const node_info& n = rev[ir.index];
            const cloudwend::ExportRow& row = ir.row;
            // The order must match the header line above. Angles get five decimals, and
            // scan_frequency is divided by ten, so 100 is written as 10.0. zeroDeg goes through
            // the stream's default format, which keeps six significant digits.
            out << r << ',' << ir.index << ',' << QString::number(row.correctionAngle, 'f', 5) << ','
                << cloudwend::formatExportDistance(row.distance) << ',' << row.quality << ','
                << QString::number(row.originalAngle, 'f', 5) << ',' << QString::number(row.correctionValue, 'f', 5)
                << ',' << zeroDeg << ',' << n.stamp << ',' << QString::number(n.scan_frequency / 10.0, 'f', 1) << '\n';
        }
    }
    // Rows may still sit in the stream's or the file's buffer, so a full disk can show up as late
    // as here. The outcome is taken before close() and the file's error is checked once more after
    // it.
    out.flush();
    const bool written = out.status() == QTextStream::Ok && f.error() == QFileDevice::NoError && f.flush();
    f.close();
    if (!written || f.error() != QFileDevice::NoError) {
        *error = path.toStdString() + ": " + f.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace

bool writeRevolutions(const QString& path, const QVector<QVector<node_info>>& revolutions, const QString& modelName,
                      double zeroDeg, std::string* error)
{
    // An unknown ending is refused without creating a file.
    switch (outputKindOf(path)) {
    case OutputKind::Csv: return writeCsv(path, revolutions, modelName, zeroDeg, error);
    case OutputKind::Text: {
        cloudwend::TextScanWriter w;
        if (!w.open(path)) {
            *error = path.toStdString() + ": cannot be written";
            return false;
        }
        bool ok = true;
        // After the first failed write no further row is written, yet the writer is still closed
        // below, because close() stands first in that condition.
        for (const auto& rev : revolutions)
            for (const cloudwend::IndexedExportRow& ir : rowsOf(rev, modelName, zeroDeg)) ok = ok && w.write(ir.row);
        if (!w.close() || !ok) {
            *error = path.toStdString() + ": " + w.errorString().toStdString();
            return false;
        }
        return true;
    }
    case OutputKind::Workbook: {
        cloudwend::XlsxScanWriter w;
        if (!w.begin(path)) {
            *error = path.toStdString() + ": cannot be written";
            return false;
        }
        for (int r = 0; r < revolutions.size(); ++r) {
            // begin() already provides the sheet for the first revolution, so one is added only
            // from the second on: r = 1 opens "Revolution 2".
            if (r > 0 && !w.beginSheet(QStringLiteral("Revolution %1").arg(r + 1))) {
                *error = path.toStdString() + ": cannot add a sheet";
                return false;
            }
            for (const cloudwend::IndexedExportRow& ir : rowsOf(revolutions[r], modelName, zeroDeg))
                w.writeRow(ir.index, ir.row);
        }
        if (!w.save()) {
            *error = path.toStdString() + ": cannot be written";
            return false;
        }
        return true;
    }
    default:
        *error = "the output file must end in .txt, .xlsx or .csv";
        return false;
    }
}

}  // namespace cli
