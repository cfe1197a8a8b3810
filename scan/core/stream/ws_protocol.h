#pragma once
// The server's side of the live-stream protocol (WebSocket subprotocol
// "foxglove.websocket.v1"): the client's text messages as parsed requests, the server's
// text messages, and the binary Message Data frame.
//
// Message Data on the wire, little-endian: uint8 opcode 0x01, uint32 subscription id,
// uint64 receive time in ns, then the message payload.
#include <QByteArray>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cloudwend {
namespace stream {

constexpr const char* kSubprotocol = "foxglove.websocket.v1";
constexpr uint8_t kMessageDataOpcode = 0x01;

// Status levels of a "status" message.
enum class StatusLevel { Info = 0, Warning = 1, Error = 2 };

struct ClientRequest {
    enum class Kind {
        Subscribe,    // subscriptions: (subscription id, channel id) pairs
        Unsubscribe,  // subscriptionIds
        Malformed,    // not JSON, not an object, fields missing or of the wrong type: error says which
        Unsupported,  // a well-formed message of an operation this server does not offer
    };
    Kind kind = Kind::Malformed;
    std::vector<std::pair<uint32_t, uint32_t>> subscriptions;
    std::vector<uint32_t> subscriptionIds;
    std::string op;     // the operation named, when there was one
    std::string error;  // for Malformed and Unsupported: the text of the status reply
};

// Parses one text message from a client. Never throws; any input gives a request.
ClientRequest parseClientMessage(const QByteArray& text);

struct AdvertisedChannel {
    uint32_t id;
    std::string topic;
    std::string encoding;        // "json"
    std::string schemaName;
    std::string schema;          // the schema document
    std::string schemaEncoding;  // "jsonschema"
};

QByteArray serverInfoMessage(const std::string& name, const std::string& sessionId);
QByteArray advertiseMessage(const std::vector<AdvertisedChannel>& channels);
QByteArray statusMessage(StatusLevel level, const std::string& message);
QByteArray messageDataFrame(uint32_t subscriptionId, uint64_t receiveTimeNs, const char* payload, size_t size);

}  // namespace stream
}  // namespace cloudwend
