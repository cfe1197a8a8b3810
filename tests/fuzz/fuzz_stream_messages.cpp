// libFuzzer target: the live-stream server's parser of client text messages (our own JSON
// reader). Every input gives a request; a refused one carries a reason, and that reason
// (which may quote the client's own bytes) travels back as a status message that is valid
// JSON saying the same; any bytes we quote read back as themselves.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "stream/json_text.h"
#include "stream/ws_protocol.h"

using namespace cloudwend::stream;

namespace {
void check(bool ok)
{
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The server gets text frames as Qt strings, so what it parses is always valid UTF-8.
    const QByteArray text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)).toUtf8();
    // Any bytes, quoted by us, read back as themselves.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string quoted = jsonQuote(bytes);
    JsonValue back;
    check(parseJson(quoted.data(), quoted.size(), &back) && back.isString() && back.string == bytes);
    const ClientRequest r = parseClientMessage(text);
    switch (r.kind) {
    case ClientRequest::Kind::Subscribe:
    case ClientRequest::Kind::Unsubscribe:
        check(r.error.empty());
        check(r.kind == ClientRequest::Kind::Subscribe ? r.subscriptionIds.empty() : r.subscriptions.empty());
        break;
    case ClientRequest::Kind::Malformed:
    case ClientRequest::Kind::Unsupported: {
        check(!r.error.empty());
        check(r.subscriptions.empty() && r.subscriptionIds.empty());
        const QJsonDocument status = QJsonDocument::fromJson(statusMessage(StatusLevel::Error, r.error));
        check(status.isObject());
        check(status.object().value(QStringLiteral("message")).toString() == QString::fromStdString(r.error));
        break;
    }
    }
    return 0;
}
