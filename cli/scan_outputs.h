#pragma once
// Writes revolutions taken by the CLI through the viewer's export writers (.txt, .xlsx)
// or as CSV with a header row.
#include <QString>
#include <QVector>
#include <string>

#include "protocol.h"

namespace cli {

enum class OutputKind { Text, Workbook, Csv, Unknown };
OutputKind outputKindOf(const QString& path);

// False with *error when the file cannot be written. Each point gets the values the viewer's
// export gives it for `modelName` (display distance and intensity of that model).
bool writeRevolutions(const QString& path, const QVector<QVector<node_info>>& revolutions, const QString& modelName,
                      double zeroDeg, std::string* error);

}  // namespace cli
