#include "shell/c_numbers.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>

namespace cloudwend {

std::optional<double> parseCDouble(std::string_view text)
{
    // from_chars takes no leading '+'; strtod did, and a stored value may carry one.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string formatCFixed(double value, int decimals)
{
    // Large enough for any finite double in fixed notation with up to 30 decimals.
    char buf[360];
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

void keepCNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace cloudwend
