// libFuzzer target: the configuration console's reply parsing (dump split, cleaning,
// key=value, combo values, one-value replies, display cleaning, board identification)
// over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_text.h"

using namespace lumirak;

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const std::string& piece : console::splitDump(text)) {
        check(!piece.empty());
        check(piece.find_first_of("[]:") == std::string::npos);
    }
    for (const console::DumpItem& item : console::parseDump(text)) {
        // Keys and values come out trimmed and free of the characters the split and the
        // cleaning remove; the greedy rule leaves no "=" in the value.
        check(item.key.find_first_of("[]:\r\n!") == std::string::npos);
        check(item.value.find_first_of("[]:\r\n!=") == std::string::npos);
        long v = 0;
        console::comboValue(item.value, &v);
    }
    long n = -1;
    if (console::replyNumber(text, &n)) check(n >= 0);

    const std::string shown = console::displayText(text);
    check(shown.find('\r') == std::string::npos);
    check(shown.size() <= text.size());
    console::namesModule(text);
    console::namesBase(text);
    return 0;
}
