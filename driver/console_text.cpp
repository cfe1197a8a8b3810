/*
 * Turns console replies into values without keeping anything between calls. A dump goes through
 * parseDump, which cuts it into pieces, cleans each one and splits it into key and value; findItem
 * then looks a key up and comboValue reads its number. replyNumber and the functions after it work
 * on the raw reply instead. The parsers that return false leave their outputs untouched.
 */
#include "console_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace lumirak {
namespace console {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

void removeAll(std::string& s, const std::string& what)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Whole-string decimal integer with an optional sign, surrounding white space allowed.
bool decimal(const std::string& text, long* out)
{
    const std::string t = trimmed(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i >= t.size()) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (!isDigit(t[k])) return false;
    // strtol reports overflow through errno and does not clear it on success, so a stale ERANGE
    // would reject a good number.
    errno = 0;
    const long v = std::strtol(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    *out = v;
    return true;
}

}  // namespace

std::vector<std::string> splitDump(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    auto close = [&] {
        // "[Master]:A=1" is cut into "", "Master", "" and "A=1"; only the last has a '=' and is
        // kept.
        if (!piece.empty() && piece.find('=') != std::string::npos) pieces.push_back(piece);
        piece.clear();
    };
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':')
            close();
        else
            piece += c;
    }
    close();
    return pieces;
}

std::string cleanPiece(const std::string& piece)
{
    std::string s = trimmed(piece);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n' && c != '!') out += c;
    return out;
}

bool splitKeyValue(const std::string& piece, std::string* key, std::string* value)
{
    const size_t eq = piece.rfind('=');
    if (eq == std::string::npos) return false;
    *key = trimmed(piece.substr(0, eq));
    *value = trimmed(piece.substr(eq + 1));
    return true;
}

std::vector<DumpItem> parseDump(const std::string& text)
{
    std::vector<DumpItem> items;
    bool periodSeen = false;
    for (const std::string& raw : splitDump(text)) {
        DumpItem item;
        // Cleaning can leave a space where a '!' stood: "A=5 !" becomes "A=5 ", and splitKeyValue
        // trims the value to "5".
        if (!splitKeyValue(cleanPiece(raw), &item.key, &item.value)) continue;
        if (item.key == "Period") {
            if (periodSeen) item.key = "Period2";
            periodSeen = true;
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool findItem(const std::vector<DumpItem>& items, const std::string& key, std::string* value)
{
    for (const DumpItem& i : items) {
        // The first match wins, so a second item with the same key is not reachable here.
        if (i.key != key) continue;
        *value = i.value;
        return true;
    }
    return false;
}

bool comboValue(const std::string& value, long* out)
{
    const size_t paren = value.find('(');
    // "12 (note)" is cut to "12 ", which decimal trims and reads as 12; "(note)" leaves nothing
    // and fails.
    return decimal(paren == std::string::npos ? value : value.substr(0, paren), out);
}

bool replyNumber(const std::string& reply, long* out)
{
    // Greedy ".*=(\d+)": the last '=' that has at least one digit right after it.
    size_t pos = reply.size();
    // Searches backwards: in "A=7 B=x" the '=' after B has no digit, so pos moves onto it and the
    // next search finds 7. A sign is not a digit, so "A=-5" gives no number. Stopping at 0 keeps
    // pos - 1 from wrapping.
    while (pos > 0) {
        const size_t eq = reply.rfind('=', pos - 1);
        if (eq == std::string::npos) return false;
        size_t end = eq + 1;
        while (end < reply.size() && isDigit(reply[end])) ++end;
        if (end > eq + 1) {
            // Digits only: a number too long for long saturates rather than wraps.
            errno = 0;
            const long v = std::strtol(reply.substr(eq + 1, end - eq - 1).c_str(), nullptr, 10);
            *out = errno == ERANGE ? LONG_MAX : v;
            return true;
        }
        pos = eq;
    }
    return false;
}

std::string displayText(const std::string& reply)
{
    std::string s = reply;
    // Line feeds and other role tags stay, so the text keeps its lines.
    removeAll(s, "[Platform]:");
    removeAll(s, "\r");
    return s;
}

bool namesModule(const std::string& reply)
{
    return reply.find("Master") != std::string::npos || reply.find("TVX&VOSK") != std::string::npos;
}

bool namesBase(const std::string& reply) { return reply.find("[Platform]:") != std::string::npos; }

}  // namespace console
}  // namespace lumirak
