/*
 * Translates between the protocol's wire forms and the server's types, without keeping any state.
 * Incoming JSON text becomes a ClientRequest whose kind tells the caller what to do, with failures
 * described in its error text rather than thrown. Outgoing control messages are assembled as JSON
 * strings, with variable text passed through jsonQuote, while channel data is packed into a binary
 * frame.
 */
#include "stream/ws_protocol.h"

#include <cmath>
#include <cstring>

#include "stream/json_text.h"

namespace cloudwend {
namespace stream {

namespace {
// Ids are uint32 on the wire; JSON numbers are read as doubles.
bool toId(const JsonValue* v, uint32_t* id)
{
    if (!v || !v->isNumber()) return false;
    const double d = v->number;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The check comes before the cast because converting an out-of-range double is
    // undefined; 7.0 passes, 7.5 and -1 do not.
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d) return false;
    *id = static_cast<uint32_t>(d);
    return true;
}

// op stays empty when the message failed before its operation could be read.
ClientRequest malformed(std::string op, std::string why)
{
    ClientRequest r;
    r.kind = ClientRequest::Kind::Malformed;
    r.op = std::move(op);
    r.error = std::move(why);
    return r;
}
}  // namespace

// Checks run from the outside in: valid JSON, an object, an op string, then the fields of that
// operation. Whether a channel or subscription exists is left to the caller, which knows the
// client.
ClientRequest parseClientMessage(const QByteArray& text)
{
    JsonValue doc;
    if (!parseJson(text.constData(), static_cast<size_t>(text.size()), &doc)) return malformed({}, "message is not valid JSON");
    if (!doc.isObject()) return malformed({}, "message is not a JSON object");
    const JsonValue* opValue = doc.member("op");
    if (!opValue || !opValue->isString()) return malformed({}, "message has no \"op\" string");
    const std::string op = opValue->string;

    if (op == "subscribe") {
        const JsonValue* subs = doc.member("subscriptions");
        if (!subs || !subs->isArray()) return malformed(op, "subscribe needs a \"subscriptions\" array");
        ClientRequest r;
        r.kind = ClientRequest::Kind::Subscribe;
        r.op = op;
        for (const JsonValue& s : subs->array) {
            uint32_t id = 0, channel = 0;
            // One bad entry rejects the whole message, and the entries already collected are
            // dropped with r, so the caller never acts on half a request.
            if (!s.isObject() || !toId(s.member("id"), &id) || !toId(s.member("channelId"), &channel))
                return malformed(op, "each subscription needs an integer \"id\" and \"channelId\"");
            r.subscriptions.emplace_back(id, channel);
        }
        return r;
    }
    if (op == "unsubscribe") {
        const JsonValue* ids = doc.member("subscriptionIds");
        if (!ids || !ids->isArray()) return malformed(op, "unsubscribe needs a \"subscriptionIds\" array");
        ClientRequest r;
        r.kind = ClientRequest::Kind::Unsubscribe;
        r.op = op;
        for (const JsonValue& v : ids->array) {
            uint32_t id = 0;
            if (!toId(&v, &id)) return malformed(op, "subscription ids must be integers");
            r.subscriptionIds.push_back(id);
        }
        return r;
    }
    // Well-formed but unknown operations get a kind of their own, and op is kept so that the
    // answer can name it.
    ClientRequest r;
    r.kind = ClientRequest::Kind::Unsupported;
    r.op = op;
    r.error = "unsupported operation \"" + op + "\"";
    return r;
}

QByteArray serverInfoMessage(const std::string& name, const std::string& sessionId)
{
    const std::string s = "{\"op\":\"serverInfo\",\"name\":" + jsonQuote(name) +
                          ",\"capabilities\":[],\"supportedEncodings\":[],\"metadata\":{},\"sessionId\":" +
                          jsonQuote(sessionId) + "}";
    return QByteArray::fromStdString(s);
}

QByteArray advertiseMessage(const std::vector<AdvertisedChannel>& channels)
{
    std::string s = "{\"op\":\"advertise\",\"channels\":[";
    for (size_t i = 0; i < channels.size(); ++i) {
        const AdvertisedChannel& c = channels[i];
        // The comma precedes each element but the first, so an empty list still gives a valid
        // empty array.
        if (i) s += ',';
        s += "{\"id\":" + std::to_string(c.id) + ",\"topic\":" + jsonQuote(c.topic) + ",\"encoding\":" +
             jsonQuote(c.encoding) + ",\"schemaName\":" + jsonQuote(c.schemaName) + ",\"schema\":" +
             jsonQuote(c.schema) + ",\"schemaEncoding\":" + jsonQuote(c.schemaEncoding) + "}";
    }
    s += "]}";
    return QByteArray::fromStdString(s);
}

QByteArray statusMessage(StatusLevel level, const std::string& message)
{
    const std::string s = "{\"op\":\"status\",\"level\":" + std::to_string(static_cast<int>(level)) +
                          ",\"message\":" + jsonQuote(message) + "}";
    return QByteArray::fromStdString(s);
}

// Layout: one opcode byte, four bytes of subscription id, eight bytes of time, then the payload,
// hence 13 + size. Shifting writes the integers little-endian whatever the host's byte order: id
// 258 becomes 02 01 00 00.
QByteArray messageDataFrame(uint32_t subscriptionId, uint64_t receiveTimeNs, const char* payload, size_t size)
{
    // Left uninitialized because the writes below fill each byte; a change to the header length
    // must also move the offsets.
    QByteArray frame(static_cast<int>(13 + size), Qt::Uninitialized);
    char* p = frame.data();
    p[0] = static_cast<char>(kMessageDataOpcode);
    for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<char>((subscriptionId >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i) p[5 + i] = static_cast<char>((receiveTimeNs >> (8 * i)) & 0xFF);
    // An empty payload may come with a null pointer, which memcpy does not permit even for zero
    // bytes.
    if (size) memcpy(p + 13, payload, size);
    return frame;
}

}  // namespace stream
}  // namespace cloudwend
