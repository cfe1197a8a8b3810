#pragma once
// The workbook export, written with libxlsxwriter: one default sheet, the header
// "Original Angle", "Correction Value", "Correction Angle", "Zero Angle", "Distance",
// "Quality" in A1:F1, columns A to E 15 characters wide, and point i in row i + 2 as six
// numbers. All cells use the default format. Rows belong to point indices, so a point that
// is not written leaves its row empty.
#include <QString>

#include "export/export_row.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace cloudwend {

class XlsxScanWriter {
public:
    XlsxScanWriter() = default;
    ~XlsxScanWriter();  // a workbook still open is saved
    XlsxScanWriter(const XlsxScanWriter&) = delete;
    XlsxScanWriter& operator=(const XlsxScanWriter&) = delete;

    // Starts a new workbook to be saved under path and writes the header row.
    bool begin(const QString& path);
    bool isOpen() const { return workbook_ != nullptr; }
    // Continues on a new sheet of the same workbook, with its own header row.
    bool beginSheet(const QString& name);
    void writeRow(int pointIndex, const ExportRow& row);
    // Writes the file; false when it could not be written.
    bool save();

private:
    bool addSheet(const char* name);

    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
};

}  // namespace cloudwend
