/*
 * Exports one revolution to a text or workbook file after the user has picked a name. arm stores
 * the path and sets pending_, beginRevolution opens the writer that fits the path, the point hook
 * feeds it, and endRevolution closes it and clears pending_. The result waits in outcome_ until
 * takeOutcome collects it. exportRowsOf is independent of this cycle and collects the rows in
 * memory.
 */
#include "export/scan_export.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <algorithm>

#include "doctor/connection_cause.h"

namespace cloudwend {

namespace {
const QLatin1String kTxt(".txt");
const QLatin1String kXlsx(".xlsx");
}  // namespace

ExportFormat exportFormatOf(const QString& path)
{
    // The suffix may stand anywhere in the path, case matters and text is tested first:
    // "a.txt.xlsx" is Text, "a.TXT" is None.
    if (path.contains(kTxt)) return ExportFormat::Text;
    if (path.contains(kXlsx)) return ExportFormat::Workbook;
    return ExportFormat::None;
}

QString exportPathWithSuffix(const QString& name, const QString& filter)
{
    // "scan" with the filter "Excel(*.xlsx)" becomes "scan.xlsx"; a name that already holds either
    // suffix wins over the filter.
    if (name.contains(kTxt) || name.contains(kXlsx)) return name;
    if (filter.contains(kTxt)) return name + kTxt;
    if (filter.contains(kXlsx)) return name + kXlsx;
    return name;
}

std::vector<IndexedExportRow> exportRowsOf(const node_info* nodes, int size, const QString& modelName,
                                           double correctionAngleDeg)
{
    DisplayOptions o;
    o.kind = PassKind::Live;
    o.model = DisplayModel::fromName(modelName);
    o.correctionAngleDeg = correctionAngleDeg;
    std::vector<IndexedExportRow> rows;
    // A negative size would turn into a huge size_t, so it is clamped to 0.
    rows.reserve(static_cast<size_t>(std::max(size, 0)));
    DisplayFrame frame;
    displayLoop(nodes, size, o, std::vector<uint8_t>(), frame,
                [&](int index, const node_info& node, double, double r, double v) {
                    // The index is kept with the row because the loop's callback supplies it and
                    // workbook rows are placed by it.
                    rows.push_back(IndexedExportRow{index, exportRow(node, correctionAngleDeg, r, v)});
                });
    return rows;
}

QString ScanExport::dialogCaption() { return QCoreApplication::translate("ScanExport", "保存数据"); }

QString ScanExport::dialogFilters()
{
    return QCoreApplication::translate("ScanExport", "Excel(*.xlsx);;文本文件(*.txt)");
}

bool ScanExport::arm(const QString& chosenName, const QString& selectedFilter)
{
    // The dialog's answer always replaces the path: after a cancel an export armed earlier
    // has no file left to write, and the next revolution only clears it.
    path_ = chosenName;
    if (chosenName.isEmpty()) return false;
    path_ = exportPathWithSuffix(chosenName, selectedFilter);
    pending_ = true;
    return true;
}

void ScanExport::beginRevolution()
{
    if (!pending_) return;
    switch (exportFormatOf(path_)) {
    case ExportFormat::Text:
        // A failed open disarms the export at once, so the hook and endRevolution do nothing and
        // this outcome stands.
        pending_ = text_.open(path_);
        if (!pending_) outcome_ = ExportOutcome{true, false, path_, fileWriteFailureCause(path_, QString())};
        break;
    case ExportFormat::Workbook:
        workbook_.reset(new XlsxScanWriter);
        // Here pending_ stays set, but with no writer the points are dropped and endRevolution
        // only clears the flag. Trouble with the file itself may not show until save.
        if (!workbook_->begin(path_)) {
            workbook_.reset();
            outcome_ = ExportOutcome{true, false, path_, fileWriteFailureCause(path_, QString())};
        }
        break;
    case ExportFormat::None:
        break;
    }
}

ExportOutcome ScanExport::takeOutcome()
{
    // Reading clears the outcome, so each result is reported once.
    const ExportOutcome out = outcome_;
    outcome_ = ExportOutcome();
    return out;
}

PointHook ScanExport::pointHook(double correctionAngleDeg)
{
    if (!pending_) return PointHook();
    // The hook captures this and must not outlive the object; the angle is copied at the time of
    // the call.
    return [this, correctionAngleDeg](int index, const node_info& node, double, double r, double v) {
        writePoint(index, node, correctionAngleDeg, r, v);
    };
}

void ScanExport::writePoint(int index, const node_info& node, double correctionAngleDeg, double distanceMm,
                            double intensity)
{
    if (!pending_) return;
    const ExportRow row = exportRow(node, correctionAngleDeg, distanceMm, intensity);
    // The result of write is not needed here, since close reports a failed line.
    if (text_.isOpen())
        text_.write(row);
    else if (workbook_)
        workbook_->writeRow(index, row);
}

void ScanExport::endRevolution()
{
    if (!pending_) return;
    // The open writer decides what gets finished, not the path, which arm may have changed since.
    if (text_.isOpen()) {
        const bool written = text_.close();
        if (!written) qWarning("export: %s: %s", qPrintable(path_), qPrintable(text_.errorString()));
        outcome_ = ExportOutcome{true, written, path_,
                                 written ? QString() : fileWriteFailureCause(path_, text_.errorString())};
    }
    if (workbook_) {
        const bool saved = workbook_->save();
        if (!saved) qWarning("export: %s: the workbook could not be written", qPrintable(path_));
        outcome_ = ExportOutcome{true, saved, path_, saved ? QString() : fileWriteFailureCause(path_, QString())};
        workbook_.reset();
    }
    pending_ = false;
}

}  // namespace cloudwend
