/*
 * Accepts TCP connections, reads ahead in their opening request, and hands them to Qt's WebSocket
 * server, which returns them as clients in onNewConnection. Published messages become one frame
 * per matching subscription, wait in the client's queue through enqueue, and move to the socket in
 * pump. pump runs again whenever the socket reports bytes written, so a backlog drains without
 * further publishing. The clients_ map is the shared state: a socket missing from it is treated as
 * gone.
 */
#include "stream/stream_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include "stream/laser_scan.h"

namespace cloudwend {
namespace stream {

namespace {
// Bytes a client's socket may hold unsent before its frames wait in its queue.
constexpr qint64 kSocketBacklogBytes = 64 * 1024;
constexpr int kMaxRequestBytes = 16 * 1024;
constexpr int kHandshakeTimeoutMs = 5000;
constexpr quint64 kMaxClientMessageBytes = 64 * 1024;
// The kernel's send buffer of a client's socket, fixed rather than grown by the kernel up
// to megabytes: a client that stops reading is noticed after a bounded amount of data.
constexpr int kKernelSendBufferBytes = 64 * 1024;

// The WebSocket module of Qt 5 answers the opening handshake without a subprotocol; the
// protocol's clients require the server to name the one it speaks. This socket reads the
// client's request before the module does and, when the client offered our subprotocol,
// adds the Sec-WebSocket-Protocol line to the module's 101 answer. After the answer it
// passes everything through untouched.
class HandshakeSocket : public QTcpSocket {
public:
    using QTcpSocket::QTcpSocket;
    // Set by StreamTcpServer before the handover, because writeData consults it when the answer is
    // written.
    bool offered = false;
    // Turns true once the answer has gone out; from then on writes skip the inspection, and the
    // disconnect handler no longer frees the socket.
    bool answered = false;

protected:
    qint64 writeData(const char* data, qint64 size) override
    {
        if (answered || !offered) {
            answered = true;
            return QTcpSocket::writeData(data, size);
        }
        QByteArray text(data, static_cast<int>(size));
        const int end = text.indexOf("\r\n\r\n");
        if (!text.startsWith("HTTP/1.1 101") || end < 0) return QTcpSocket::writeData(data, size);
        answered = true;
        // end is the start of the blank-line sequence, so end + 2 lies just after the last
        // header's line break. With end at 120 the new line goes in at 122, and the original final
        // break still closes the header block.
        text.insert(end + 2, QByteArray("Sec-WebSocket-Protocol: ") + kSubprotocol + "\r\n");
        const qint64 written = QTcpSocket::writeData(text.constData(), text.size());
        // The caller counts its own bytes, so a full write reports the size it passed in, not the
        // longer text; a partial one is reported as an error.
        return written == text.size() ? size : -1;
    }
};

// Header names are compared without regard to case, the offered values exactly. A client may list
// several values separated by commas or repeat the header; trimming also removes the carriage
// return left by splitting at line feeds.
bool offersSubprotocol(const QByteArray& request)
{
    for (const QByteArray& line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed().toLower() != "sec-websocket-protocol") continue;
        for (const QByteArray& p : line.mid(colon + 1).split(','))
            if (p.trimmed() == kSubprotocol) return true;
    }
    return false;
}
}  // namespace

class StreamTcpServer : public QTcpServer {
public:
    explicit StreamTcpServer(QWebSocketServer* ws, QObject* parent) : QTcpServer(parent), ws_(ws) {}

protected:
    // Holds the connection back until its request header is complete. The socket is not added to
    // this server's own pending list; it leaves through handleConnection, or is aborted when the
    // header takes too long or grows too large.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new HandshakeSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kKernelSendBufferBytes);
        // A child of the socket, so the timer cannot outlive the pointer its handler captures.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
        timer->start(kHandshakeTimeoutMs);
        // look has to disconnect itself, but its connection exists only after connect returns; the
        // shared holder is filled in then and read later by the lambda.
        auto conn = std::make_shared<QMetaObject::Connection>();
        auto look = [this, socket, timer, conn] {
            // Peeking leaves the bytes in the buffer, so the WebSocket module still reads the
            // whole request itself.
            const QByteArray seen = socket->peek(kMaxRequestBytes);
            const int end = seen.indexOf("\r\n\r\n");
            if (end < 0) {
                if (seen.size() >= kMaxRequestBytes) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            // Has to precede the handover: left connected, look would run on later readyRead
            // signals and could hand the same socket over twice.
            QObject::disconnect(*conn);
            timer->stop();
            timer->deleteLater();
            socket->offered = offersSubprotocol(seen.left(end));
            ws_->handleConnection(socket);
        };
        *conn = QObject::connect(socket, &QTcpSocket::readyRead, this, look);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] {
            if (socket->parent() != nullptr && !socket->answered) socket->deleteLater();
        });
        // Data may already be buffered before readyRead was connected, so look is tried once by
        // hand, after conn has been filled in.
        if (socket->bytesAvailable() > 0) look();
    }

private:
    QWebSocketServer* ws_;
};

std::vector<AdvertisedChannel> lidarChannels()
{
    return {
        {kScanChannelId, kScanTopic, "json", kLaserScanSchemaName, laserScanSchema(), "jsonschema"},
        {kStatusChannelId, kStatusTopic, "json", kStatusSchemaName, statusSchema(), "jsonschema"},
    };
}

StreamServer::StreamServer(std::vector<AdvertisedChannel> channels, QObject* parent)
    : QObject(parent), channels_(std::move(channels))
{
    // ws_ never listens itself; it performs the handshake on sockets that tcp_ accepts.
    ws_ = new QWebSocketServer(QStringLiteral("cloudwend"), QWebSocketServer::NonSecureMode, this);
    tcp_ = new StreamTcpServer(ws_, this);
    connect(ws_, &QWebSocketServer::newConnection, this, &StreamServer::onNewConnection);
}

StreamServer::~StreamServer() { close(); }

bool StreamServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (tcp_->listen(address, port)) return true;
    if (error) *error = tcp_->errorString();
    return false;
}

quint16 StreamServer::port() const { return tcp_->serverPort(); }

QString StreamServer::url() const
{
    QHostAddress a = tcp_->serverAddress();
    QString host = a.toString();
    if (a.protocol() == QAbstractSocket::IPv6Protocol) host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("ws://%1:%2").arg(host).arg(tcp_->serverPort());
}

void StreamServer::onNewConnection()
{
    while (QWebSocket* s = ws_->nextPendingConnection()) {
        s->setMaxAllowedIncomingMessageSize(kMaxClientMessageBytes);
        s->setParent(this);
        // The entry is made before the signals are connected, so that the handlers find the
        // client.
        clients_[s].socket = s;
        connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) { onText(s, t); });
        connect(s, &QWebSocket::binaryMessageReceived, this, [this, s](const QByteArray&) { onBinary(s); });
        connect(s, &QWebSocket::disconnected, this, [this, s] { onGone(s); });
        connect(s, &QWebSocket::bytesWritten, this, [this, s](qint64) {
            auto it = clients_.find(s);
            if (it != clients_.end()) pump(it->second);
        });
        s->sendTextMessage(QString::fromUtf8(serverInfoMessage("cloudwend", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString())));
        s->sendTextMessage(QString::fromUtf8(advertiseMessage(channels_)));
        emit clientCountChanged(clientCount());
    }
}

void StreamServer::sendStatus(QWebSocket* socket, StatusLevel level, const std::string& text)
{
    socket->sendTextMessage(QString::fromUtf8(statusMessage(level, text)));
}

void StreamServer::onText(QWebSocket* socket, const QString& text)
{
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    Client& c = it->second;
    const ClientRequest r = parseClientMessage(text.toUtf8());
    switch (r.kind) {
    case ClientRequest::Kind::Malformed:
    case ClientRequest::Kind::Unsupported:
        sendStatus(socket, StatusLevel::Error, r.error);
        return;
    case ClientRequest::Kind::Subscribe:
        // Entries are judged one by one: a refused one gets a status error, and the others in the
        // same message still take effect.
        for (const auto& sub : r.subscriptions) {
            bool known = false;
            for (const AdvertisedChannel& ch : channels_) known = known || ch.id == sub.second;
            if (!known) {
                sendStatus(socket, StatusLevel::Error, "channel " + std::to_string(sub.second) + " is not advertised");
                continue;
            }
            // Subscription ids are unique within a client, and a repeated one keeps its first
            // channel. Two different ids may name the same channel; each then receives its own
            // frame.
            if (c.subscriptions.count(sub.first)) {
                sendStatus(socket, StatusLevel::Error, "subscription id " + std::to_string(sub.first) + " is already in use");
                continue;
            }
            c.subscriptions[sub.first] = sub.second;
            // Status messages are infrequent, so a new subscriber gets the stored one at once
            // instead of waiting for the next.
            if (sub.second == kStatusChannelId && !lastStatus_.empty())
                enqueue(c, sub.second, messageDataFrame(sub.first, lastStatusTime_, lastStatus_.data(), lastStatus_.size()));
        }
        return;
    case ClientRequest::Kind::Unsubscribe:
        for (uint32_t id : r.subscriptionIds) {
            if (!c.subscriptions.erase(id))
                sendStatus(socket, StatusLevel::Warning, "no subscription with id " + std::to_string(id));
        }
        return;
    }
}

void StreamServer::onBinary(QWebSocket* socket)
{
    sendStatus(socket, StatusLevel::Error, "this server accepts no client messages in binary frames");
}

void StreamServer::onGone(QWebSocket* socket)
{
    // erase also discards the queue and subscriptions. Deletion is deferred because this runs
    // inside a signal of the same socket.
    if (clients_.erase(socket)) {
        socket->deleteLater();
        emit clientCountChanged(clientCount());
    }
}

void StreamServer::enqueue(Client& client, uint32_t channelId, QByteArray frame)
{
    client.queue.push_back(Frame{channelId, std::move(frame)});
    // The oldest frames go first, so a slow client resumes with recent data: at a limit of 4, a
    // fifth waiting frame pushes out the first. The limit is at least 1, which keeps the newest.
    // Scan frames are counted per lost frame, status frames not at all.
    while (static_cast<int>(client.queue.size()) > queueLimit_) {
        if (client.queue.front().channelId == kScanChannelId) ++dropped_;
        client.queue.pop_front();
    }
    pump(client);
}

void StreamServer::pump(Client& client)
{
    // The backlog is tested before each send, so one frame may overshoot it: with 60000 bytes
    // pending a 40000-byte frame is still sent, and the next waits until the pending amount falls
    // below 65536.
    while (!client.queue.empty() && client.socket->bytesToWrite() < kSocketBacklogBytes) {
        client.socket->sendBinaryMessage(client.queue.front().bytes);
        client.queue.pop_front();
    }
}

void StreamServer::publish(uint32_t channelId, const std::string& payload, uint64_t timeNs)
{
    // Stored even with no client connected, so that a later subscriber can be given it.
    if (channelId == kStatusChannelId) {
        lastStatus_ = payload;
        lastStatusTime_ = timeNs;
    }
    for (auto& entry : clients_) {
        Client& c = entry.second;
        for (const auto& sub : c.subscriptions)
            if (sub.second == channelId) enqueue(c, channelId, messageDataFrame(sub.first, timeNs, payload.data(), payload.size()));
    }
}

void StreamServer::close()
{
    tcp_->close();
    std::vector<QWebSocket*> sockets;
    for (auto& entry : clients_) sockets.push_back(entry.first);
    // The pointers are copied out first, since clearing the map drops the entries that hold them.
    clients_.clear();
    for (QWebSocket* s : sockets) {
        // Disconnecting before closing keeps onGone from running for these sockets, so no
        // clientCountChanged is emitted here.
        s->disconnect(this);
        s->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("server stopped"));
        s->deleteLater();
    }
}

}  // namespace stream
}  // namespace cloudwend
