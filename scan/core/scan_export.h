#pragma once
// Saving one revolution, in two phases: the save action picks a file and arms the export
// (arm); the next revolution the live pass displays is written point by point while it is
// processed (beginRevolution, the hook of every kept point, endRevolution) and the file is
// closed or the workbook saved at its end. Write failures do not interrupt the viewer: a file that
// cannot be opened simply ends the export. Interface thread only.
#include <QString>
#include <memory>

#include "export_text.h"
#include "export_xlsx.h"
#include "scan_pipeline.h"

namespace cloudwend {

enum class ExportFormat { None, Text, Workbook };

// ".txt" anywhere in the name makes a text file (tested first, so "a.txt.xlsx" is text),
// else ".xlsx" anywhere a workbook.
ExportFormat exportFormatOf(const QString& path);
// The name as chosen, or with ".txt" / ".xlsx" appended after the selected filter when it
// names neither.
QString exportPathWithSuffix(const QString& chosenName, const QString& selectedFilter);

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

private:
    bool pending_ = false;
    QString path_;
    TextScanWriter text_;
    std::unique_ptr<XlsxScanWriter> workbook_;
};

}  // namespace cloudwend
