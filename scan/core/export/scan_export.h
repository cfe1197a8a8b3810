#pragma once
// Saving one revolution, in two phases: the save action picks a file and arms the export
// (arm); the next revolution the live pass displays is written point by point while it is
// processed (beginRevolution, the hook of every kept point, endRevolution) and the file is
// closed or the workbook saved at its end. A file that cannot be opened or written ends the
// export; takeOutcome() tells the window where the file went or why it could not be written.
// Interface thread only.
#include <QString>
#include <memory>
#include <vector>

#include "export/export_text.h"
#include "export/export_xlsx.h"
#include "live/scan_pipeline.h"

namespace cloudwend {

enum class ExportFormat { None, Text, Workbook };

// ".txt" anywhere in the name makes a text file (tested first, so "a.txt.xlsx" is text),
// else ".xlsx" anywhere a workbook.
ExportFormat exportFormatOf(const QString& path);
// The name as chosen, or with ".txt" / ".xlsx" appended after the selected filter when it
// names neither.
QString exportPathWithSuffix(const QString& chosenName, const QString& selectedFilter);

// How the last export ended: `finished` once a revolution was written or failed to be.
struct ExportOutcome {
    bool finished = false;
    bool ok = false;
    QString path;
    QString error;  // why the file could not be written
};

// One exported point: its index in the revolution and its row.
struct IndexedExportRow {
    int index = 0;
    ExportRow row;
};

// The rows the viewer's save action writes for a revolution of `modelName` with no display
// filter on: the same display pass, so the same distance (raw distance / k, or / 2 for the
// half-millimetre models), intensity and angle rules. The command-line tool exports these.
std::vector<IndexedExportRow> exportRowsOf(const node_info* nodes, int size, const QString& modelName,
                                           double correctionAngleDeg);

class ScanExport {
public:
    // Texts of the save-file dialog: caption "保存数据" and "Excel(*.xlsx);;文本文件(*.txt)".
    static QString dialogCaption();
    static QString dialogFilters();

    // After the save-file dialog: the answer replaces any earlier choice. An empty name
    // (cancel) arms nothing and returns false; an export armed before it then writes no
    // file. Otherwise the export is pending with the suffixed path.
    bool arm(const QString& chosenName, const QString& selectedFilter);
    bool isPending() const { return pending_; }
    QString path() const { return path_; }

    // Steps of the live pass (each does nothing unless an export is pending).
    void beginRevolution();
    // The per-point hook for the display loop, bound to the zero correction of this pass;
    // empty when nothing is pending, so the loop pays nothing.
    PointHook pointHook(double correctionAngleDeg);
    void writePoint(int index, const node_info& node, double correctionAngleDeg, double distanceMm, double intensity);
    void endRevolution();
    // The outcome of the export that ended since the last call (finished false when none),
    // so the window can say where the file went or why it could not be written.
    ExportOutcome takeOutcome();

private:
    bool pending_ = false;
    QString path_;
    TextScanWriter text_;
    std::unique_ptr<XlsxScanWriter> workbook_;
    ExportOutcome outcome_;
};

}  // namespace cloudwend
