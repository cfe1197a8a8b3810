#pragma once
// Numbers in files and in device texts are C-locale text ("1.250000", "LoadRatio=0.15"),
// whatever locale the process runs in. Qt's application object sets every category of the
// C library's locale from the environment, so under de_DE strtod/stod stop at the '.' and
// printf writes ','. These helpers never consult the locale, and keepCNumericLocale() puts
// LC_NUMERIC back for everything else (printf in the tool, the raw-data trace, libraries).
// No Qt.
#include <optional>
#include <string>
#include <string_view>

namespace cloudwend {

// The whole of `text` as a decimal number in C syntax ("-1.25", "+3", ".15", "1e-3").
// nullopt for an empty text, anything left over, a value outside double's range, "inf" and
// "nan". Blanks are not skipped.
std::optional<double> parseCDouble(std::string_view text);

// `value` in fixed-point with `decimals` digits after the point, as "%.*f" in the C locale.
std::string formatCFixed(double value, int decimals);

// LC_NUMERIC back to "C" (LC_CTYPE and the rest stay as the environment set them). Called
// right after the QApplication / QCoreApplication is created in every program entry.
void keepCNumericLocale();

}  // namespace cloudwend
