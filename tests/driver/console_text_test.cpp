// Reading the configuration console's replies, on texts shaped like the firmware's.
#include <gtest/gtest.h>

#include <climits>

#include "console_text.h"

using namespace lumirak::console;

namespace {

// A module dump as the firmware sends it: role tags, CRLF lines, a banner without '=',
// Period twice, values with notes, a stray '!'.
const std::string kModuleDump =
    "[Master]:******** Scan Configure ********\r\n"
    "[Master]:AngleCorrectForRunPositive=-12\r\n"
    "[Master]:Output2K4K5K=2(8K)\r\n"
    "[Master]:SET_BaudRate=3(230400)\r\n"
    "[Master]:Period=3\r\n"
    "[Master]:ALL_Val=1024!\r\n"
    "[Master]:Period=7\r\n"
    "[Master]:Val_MotorActionCtl_Use=1\r\n"
    "[Master]:******** Configure End ********\r\n";

std::string keysOf(const std::vector<DumpItem>& items)
{
    std::string s;
    for (const auto& i : items) s += i.key + "=" + i.value + ";";
    return s;
}

}  // namespace

TEST(ConsoleText, ModuleDumpGivesItsItemsInOrderWithTheSecondPeriodAsPeriod2)
{
    const auto items = parseDump(kModuleDump);
    EXPECT_EQ(keysOf(items),
              "AngleCorrectForRunPositive=-12;Output2K4K5K=2(8K);SET_BaudRate=3(230400);Period=3;ALL_Val=1024;"
              "Period2=7;Val_MotorActionCtl_Use=1;");
    std::string v;
    ASSERT_TRUE(findItem(items, "Period2", &v));
    EXPECT_EQ(v, "7");
    EXPECT_FALSE(findItem(items, "Pluse", &v));
}

TEST(ConsoleText, DumpSplitAndCleaning)
{
    struct Case {
        const char* text;
        const char* items;
    };
    const Case cases[] = {
        // Pieces without '=' (tags, banners, the voltage text) give nothing and no error.
        {"[Master]:System Ready!\r\n[Platform]:PassThrough on\r\n", ""},
        {"", ""},
        {"[][]::", ""},
        // Every ':' cuts, so a value holding one loses its tail.
        {"[Master]:Note=a:b\r\n", "Note=a;"},
        // Greedy: the key is everything before the last '='.
        {"[Master]:A=B=5\r\n", "A=B=5;"},
        // White space around key and value goes, and so do CR, LF and '!' inside.
        {"[Master]:  Key Name =  4 2 !\r\n", "Key Name=4 2;"},
        // A customer tag and a base tag fall out the same way.
        {"[TVX&VOSK]:ValThred=43\r\n[Platform]:AutoSPD=1\r\n", "ValThred=43;AutoSPD=1;"},
        // Empty key or value still makes an item.
        {"[Master]:=5\r\n[Master]:X=\r\n", "=5;X=;"},
        // Three Periods: the later ones are all Period2.
        {"Period=1\r\n[Master]:Period=2\r\n[Master]:Period=3\r\n", "Period=1;Period2=2;Period2=3;"},
    };
    for (const auto& c : cases) EXPECT_EQ(keysOf(parseDump(c.text)), c.items) << c.text;
    EXPECT_EQ(cleanPiece("  \r\nA=1!\r\n "), "A=1");
}

TEST(ConsoleText, ComboValues)
{
    struct Case {
        const char* value;
        bool ok;
        long number;
    };
    const Case cases[] = {
        {"2(230400)", true, 2}, {"3", true, 3}, {" 1 ", true, 1}, {"0(4K)(old)", true, 0},
        {"-4", true, -4},       {"(8K)", false, 0}, {"abc", false, 0}, {"", false, 0},
        {"2x(8K)", false, 0},   {"0x10", false, 0}, {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        long v = -1;
        EXPECT_EQ(comboValue(c.value, &v), c.ok) << c.value;
        if (c.ok) EXPECT_EQ(v, c.number) << c.value;
    }
}

TEST(ConsoleText, OneValueReplyTakesTheNumberAfterTheLastEqualsSign)
{
    struct Case {
        const char* reply;
        bool ok;
        long number;
    };
    const Case cases[] = {
        {"[Platform]:BaudRate=115200\r\n", true, 115200},
        // Several lines: the last '=' with digits wins, wherever the line breaks fall.
        {"[Platform]:Module Upgrade Mode\r\n[Platform]:Step=2\r\n[Platform]:Bootloader BaudRate=460800\r\n", true,
         460800},
        {"Rate=9600\r\nnext=\r\n", true, 9600},  // a '=' without digits after it is skipped
        {"a=12b=34x", true, 34},
        {"no number here\r\n", false, 0},
        {"=", false, 0},
        {"", false, 0},
        {"x=99999999999999999999999", true, LONG_MAX},
    };
    for (const auto& c : cases) {
        long v = -1;
        EXPECT_EQ(replyNumber(c.reply, &v), c.ok) << c.reply;
        if (c.ok) EXPECT_EQ(v, c.number) << c.reply;
    }
}

TEST(ConsoleText, DisplayAndIdentification)
{
    EXPECT_EQ(displayText("[Platform]:PassThrough=1\r\n[Master]:Link Ready\r\n"), "PassThrough=1\n[Master]:Link Ready\n");
    EXPECT_EQ(displayText("[Platform]:[Platform]:\r\r"), "");
    EXPECT_TRUE(namesModule("[Master]:Enter Config Mode ON\r\n"));
    EXPECT_TRUE(namesModule("[TVX&VOSK]:Enter Config Mode ON\r\n"));
    EXPECT_FALSE(namesModule("[Platform]:Enter Config Mode ON\r\n"));
    EXPECT_FALSE(namesModule(""));
    EXPECT_TRUE(namesBase("[Platform]:x"));
    EXPECT_FALSE(namesBase("Platform"));
}
