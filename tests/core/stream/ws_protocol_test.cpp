// The client's text messages as the server reads them, and the server's frames byte by byte.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <clocale>
#include <cstring>

#include "stream/json_text.h"
#include "stream/stream_server.h"
#include "stream/ws_protocol.h"

using namespace cloudwend::stream;
using Kind = ClientRequest::Kind;

// Checks what passes between the server and a WebSocket client: requests read by
// parseClientMessage, the frames and JSON texts the server sends, and the parseJson reader. Tables
// pair an input with its expected outcome, so a new case is mostly a new row. The server's texts
// are read back with Qt's JSON parser, which is independent of parseJson. A bad request is
// reported through kind and error in the returned value.
TEST(ClientMessages, TableOfRequests)
{
    struct Case {
        const char* text;
        Kind kind;
        const char* errorHas;
    };
    // Ids are unsigned 32-bit integers: 4294967295 is the largest accepted, while 4294967296, -1,
    // 1.5 and the string "1" are refused. Well-formed JSON with an op the server does not handle
    // counts as Unsupported, not Malformed.
    const Case cases[] = {
        {R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1},{"id":4294967295,"channelId":2}]})", Kind::Subscribe, ""},
        {R"({"op":"subscribe","subscriptions":[]})", Kind::Subscribe, ""},
        {R"({"op":"unsubscribe","subscriptionIds":[0,7]})", Kind::Unsubscribe, ""},
        {"", Kind::Malformed, "not valid JSON"},
        {"{\"op\":\"subscribe\"", Kind::Malformed, "not valid JSON"},
        {"[1,2]", Kind::Malformed, "not a JSON object"},
        {R"({"subscriptions":[]})", Kind::Malformed, "\"op\""},
        {R"({"op":5})", Kind::Malformed, "\"op\""},
        {R"({"op":"subscribe"})", Kind::Malformed, "subscriptions"},
        {R"({"op":"subscribe","subscriptions":[{"id":1}]})", Kind::Malformed, "channelId"},
        {R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":1}]})", Kind::Malformed, "integer"},
        {R"({"op":"subscribe","subscriptions":[{"id":1.5,"channelId":1}]})", Kind::Malformed, "integer"},
        {R"({"op":"subscribe","subscriptions":[{"id":4294967296,"channelId":1}]})", Kind::Malformed, "integer"},
        {R"({"op":"subscribe","subscriptions":[{"id":"1","channelId":1}]})", Kind::Malformed, "integer"},
        {R"({"op":"subscribe","subscriptions":[7]})", Kind::Malformed, "integer"},
        {R"({"op":"unsubscribe","subscriptionIds":"7"})", Kind::Malformed, "subscriptionIds"},
        {R"({"op":"unsubscribe","subscriptionIds":[null]})", Kind::Malformed, "integers"},
        {R"({"op":"advertise","channels":[]})", Kind::Unsupported, "\"advertise\""},
        {R"({"op":"getParameters","parameterNames":[]})", Kind::Unsupported, "unsupported"},
    };
    for (const Case& c : cases) {
        const ClientRequest r = parseClientMessage(QByteArray(c.text));
        EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.text;
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << c.text << ": " << r.error;
    }
    const ClientRequest s =
        parseClientMessage(R"({"op":"subscribe","subscriptions":[{"id":3,"channelId":1},{"id":4294967295,"channelId":2}]})");
    ASSERT_EQ(s.subscriptions.size(), 2u);
    // Each pair is the subscription id and then the channel id, in the order sent.
    EXPECT_EQ(s.subscriptions[0], std::make_pair(3u, 1u));
    EXPECT_EQ(s.subscriptions[1], std::make_pair(4294967295u, 2u));
    const ClientRequest u = parseClientMessage(R"({"op":"unsubscribe","subscriptionIds":[9,0]})");
    EXPECT_EQ(u.subscriptionIds, (std::vector<uint32_t>{9, 0}));
}

TEST(ServerMessages, MessageDataFrameLayout)
{
    // The bytes of the id and the time rise from 1 to 12, so a swapped or misplaced one shows. The
    // frame is an opcode byte, a 4-byte id, an 8-byte time, both little-endian, then the payload:
    // 1 + 4 + 8 + 3 = 16.
    const QByteArray f = messageDataFrame(0x04030201u, 0x0C0B0A0908070605ull, "xyz", 3);
    // The escape \x0C ends at the x because x is no hex digit. A payload that began with a to f
    // would be read as part of the escape.
    const QByteArray expected("\x01\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0Cxyz", 16);
    EXPECT_EQ(f, expected);
}

TEST(ServerMessages, TextMessagesAreTheProtocolsObjects)
{
    const QJsonObject info = QJsonDocument::fromJson(serverInfoMessage("cloudwend", "abc")).object();
    EXPECT_EQ(info["op"].toString(), QStringLiteral("serverInfo"));
    EXPECT_TRUE(info["capabilities"].isArray());
    // The quotes must come back unchanged, which shows that they were escaped. Error travels as
    // the number 2.
    const QJsonObject status = QJsonDocument::fromJson(statusMessage(StatusLevel::Error, "bad \"x\"")).object();
    EXPECT_EQ(status["level"].toInt(), 2);
    EXPECT_EQ(status["message"].toString(), QStringLiteral("bad \"x\""));
    const QJsonObject ad = QJsonDocument::fromJson(advertiseMessage(lidarChannels())).object();
    ASSERT_EQ(ad["channels"].toArray().size(), 2);
    const QJsonObject scan = ad["channels"].toArray()[0].toObject();
    EXPECT_EQ(scan["topic"].toString(), QStringLiteral("/scan"));
    EXPECT_EQ(scan["encoding"].toString(), QStringLiteral("json"));
    EXPECT_EQ(scan["schemaName"].toString(), QStringLiteral("foxglove.LaserScan"));
    EXPECT_EQ(scan["schemaEncoding"].toString(), QStringLiteral("jsonschema"));
    // The schema is sent as a string that holds JSON, not as a nested object, so it takes a second
    // parse.
    EXPECT_TRUE(QJsonDocument::fromJson(scan["schema"].toString().toUtf8()).isObject());
    EXPECT_EQ(ad["channels"].toArray()[1].toObject()["topic"].toString(), QStringLiteral("/lidar/status"));
}

TEST(JsonReader, AcceptsJsonAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // 1e999 fits the JSON grammar but overflows a double. Half of a surrogate pair names no
    // character, and a raw control byte such as 0x01 may not stand in a string unescaped.
    const Case cases[] = {
        {"{}", true}, {" [ ] ", true}, {"0", true}, {"-0.5e+3", true}, {"1E2", true}, {"true", true},
        {"null", true}, {R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00")", true}, {R"({"a":[1,{"b":null}]})", true},
        {"", false}, {"{", false}, {"[1,]", false}, {"{\"a\":1,}", false}, {"01", false}, {"1.", false},
        {".5", false}, {"+1", false}, {"1e", false}, {"0x10", false}, {"NaN", false}, {"1e999", false},
        {"tru", false}, {"\"a", false}, {"\"\x01\"", false}, {R"("\x41")", false}, {R"("\ud83d")", false},
        {R"("\ude00")", false}, {"{\"a\" 1}", false}, {"{1:2}", false}, {"[1] [2]", false}, {"'a'", false},
    };
    for (const Case& c : cases) {
        JsonValue v;
        EXPECT_EQ(parseJson(c.text, strlen(c.text), &v), c.ok) << c.text;
    }
    JsonValue v;
    // Row 7, counted from 0, is the string with the escapes. A row added before it shifts the
    // index, and the comparison below would see another text.
    ASSERT_TRUE(parseJson(cases[7].text, strlen(cases[7].text), &v));
    // The surrogates d83d and de00 join to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, in UTF-8 f0
    // 9f 98 80.
    EXPECT_EQ(v.string, "a\"b\\c/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonReader, DepthIsBoundedAndRepeatedKeysTakeTheLast)
{
    // Exactly kMaxJsonDepth nested arrays pass and one more is refused, so the limit itself is
    // still allowed.
    const std::string deep(kMaxJsonDepth, '['), closing(kMaxJsonDepth, ']');
    JsonValue v;
    EXPECT_TRUE(parseJson((deep + closing).data(), deep.size() * 2, &v));
    const std::string deeper = "[" + deep + closing + "]";
    EXPECT_FALSE(parseJson(deeper.data(), deeper.size(), &v));

    // The first op alone would make this Unsupported; Subscribe shows that the later key won.
    const ClientRequest r = parseClientMessage(R"({"op":"frobnicate","op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(Kind::Subscribe));
}

TEST(JsonReader, NumbersDoNotDependOnTheLocale)
{
    // A German locale writes 1,5; a C library call that follows it would read "1.5" as 1.
    const char* before = setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied before the locale changes.
    const std::string saved = before ? before : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    JsonValue v;
    EXPECT_TRUE(parseJson("1.5", 3, &v));
    EXPECT_EQ(v.number, 1.5);
    // Read only up to the point, 2.5 would become the valid id 2 and the request would pass as
    // Subscribe.
    const ClientRequest r = parseClientMessage(R"({"op":"subscribe","subscriptions":[{"id":2.5,"channelId":1}]})");
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(Kind::Malformed));
    // The locale belongs to the whole process and would carry over into later tests. The checks
    // above are EXPECT, which does not return early, so this line is reached even when one fails.
    setlocale(LC_NUMERIC, saved.c_str());
}
