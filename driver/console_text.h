#pragma once
// Reading the configuration console's text replies. Pure functions: text in, values out,
// no I/O and no state, so they can be fed anything (tests, fuzzing).
//
// A parameter dump is a run of lines "[Tag]:key=value\r\n" where the tag is "[Master]:",
// "[TVX&VOSK]:" (the module) or "[Platform]:" (the base board in front of it).
#include <string>
#include <vector>

namespace lumirak {
namespace console {

struct DumpItem {
    std::string key;
    std::string value;
};

// Cuts a dump at every '[', ']' and ':' and keeps the pieces holding a '=' (the role tags
// fall out this way), in order, uncleaned.
std::vector<std::string> splitDump(const std::string& text);
// Trims white space at both ends, then removes every '\r', '\n' and '!'.
std::string cleanPiece(const std::string& piece);
// Greedy "(.*)=(.*)": the key is everything before the last '='; both parts trimmed.
// False when the piece holds no '='.
bool splitKeyValue(const std::string& piece, std::string* key, std::string* value);
// The key=value items of a dump in order. The module's dump names "Period" twice: every
// later "Period" comes out as "Period2".
std::vector<DumpItem> parseDump(const std::string& text);
// The value of `key` among `items`; false when absent.
bool findItem(const std::vector<DumpItem>& items, const std::string& key, std::string* value);

// A combo-box value: the decimal integer before the first '(' (a note may follow), else the
// whole value. False when that is not a whole decimal integer.
bool comboValue(const std::string& value, long* out);
// The number after the last '=' that is followed by digits, anywhere in a reply of one or
// more lines (".*=(\d+)" over the whole text). False when there is none.
bool replyNumber(const std::string& reply, long* out);
// The reply as the log view shows it: every "[Platform]:" and every '\r' removed.
std::string displayText(const std::string& reply);
// True when the reply comes from the module ("Master" or "TVX&VOSK" in it).
bool namesModule(const std::string& reply);
// True when the reply holds the base board's role tag.
bool namesBase(const std::string& reply);

}  // namespace console
}  // namespace lumirak
