#include "export/export_xlsx.h"

#include <xlsxwriter.h>

namespace cloudwend {

namespace {
const char* const kHeader[] = {"Original Angle", "Correction Value", "Correction Angle",
                               "Zero Angle",     "Distance",         "Quality"};
constexpr lxw_col_t kFirstWideColumn = 0;  // A
constexpr lxw_col_t kLastWideColumn = 4;   // E
// Columns A to E are stored with the width 15, the number the file holds and every reader
// reports. libxlsxwriter adds Excel's cell padding (5 px at 7 px per digit) to the width it is
// given and rounds to whole pixels, so it is given the width without that padding.
constexpr double kStoredColumnWidth = 15;
constexpr double kMaxDigitWidthPx = 7;
constexpr double kCellPaddingPx = 5;
constexpr double kWideColumnWidth = kStoredColumnWidth - kCellPaddingPx / kMaxDigitWidthPx;
constexpr lxw_row_t kFirstDataRow = 1;     // row 2 in the sheet's own numbering
}  // namespace

XlsxScanWriter::~XlsxScanWriter() { save(); }

bool XlsxScanWriter::begin(const QString& path)
{
    save();
    workbook_ = workbook_new(path.toUtf8().constData());
    if (!workbook_) return false;
    if (!addSheet(nullptr)) {
        workbook_close(workbook_);
        workbook_ = nullptr;
        return false;
    }
    return true;
}

bool XlsxScanWriter::beginSheet(const QString& name)
{
    if (!workbook_) return false;
    return addSheet(name.toUtf8().constData());
}

bool XlsxScanWriter::addSheet(const char* name)
{
    sheet_ = workbook_add_worksheet(workbook_, name);
    if (!sheet_) return false;
    for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_string(sheet_, 0, c, kHeader[c], nullptr);
    worksheet_set_column(sheet_, kFirstWideColumn, kLastWideColumn, kWideColumnWidth, nullptr);
    return true;
}

void XlsxScanWriter::writeRow(int pointIndex, const ExportRow& r)
{
    if (!sheet_ || pointIndex < 0) return;
    const lxw_row_t row = kFirstDataRow + static_cast<lxw_row_t>(pointIndex);
    const double values[] = {r.originalAngle, r.correctionValue, r.correctionAngle, r.zeroAngle, r.distance, r.quality};
    for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_number(sheet_, row, c, values[c], nullptr);
}

bool XlsxScanWriter::save()
{
    if (!workbook_) return false;
    const lxw_error rc = workbook_close(workbook_);  // writes the file and frees the workbook
    workbook_ = nullptr;
    sheet_ = nullptr;
    return rc == LXW_NO_ERROR;
}

}  // namespace cloudwend
