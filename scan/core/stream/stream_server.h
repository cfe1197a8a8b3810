#pragma once
// The live-stream server: a WebSocket server speaking the "foxglove.websocket.v1"
// subprotocol on one address (127.0.0.1 unless another interface is named). It advertises
// the /scan and /lidar/status channels to every client, keeps each client's subscriptions,
// and sends every published message to each subscription as a Message Data frame.
//
// Each client has a bounded queue of frames waiting for its socket: a client that reads
// slowly or not at all loses its oldest frames (counted, and reported in /lidar/status
// through droppedRevolutions()), never slowing the acquisition or the other clients.
// Malformed or unknown client messages are answered with a status error and ignored.
//
// Lives on one thread (the one running its event loop); publish from that thread.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stream/ws_protocol.h"

class QWebSocket;
class QWebSocketServer;

namespace cloudwend {
namespace stream {

class StreamTcpServer;

class StreamServer : public QObject {
    Q_OBJECT
public:
    // Frames a client may have waiting beyond what its socket holds.
    static constexpr int kDefaultQueueLimit = 4;

    explicit StreamServer(std::vector<AdvertisedChannel> channels, QObject* parent = nullptr);
    ~StreamServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // ws://HOST:PORT of the listening socket (the real port when 0 was asked for).
    QString url() const;
    quint16 port() const;
    void setQueueLimit(int frames) { queueLimit_ = frames < 1 ? 1 : frames; }

    // Sends the message to every subscription of the channel. The status channel's last
    // message also goes to each new subscriber at once.
    void publish(uint32_t channelId, const std::string& payload, uint64_t timeNs);

    int clientCount() const { return static_cast<int>(clients_.size()); }
    uint64_t droppedRevolutions() const { return dropped_; }
    // Closes every connection with a normal close frame and stops listening.
    void close();

signals:
    void clientCountChanged(int clients);

private:
    struct Frame {
        uint32_t channelId;
        QByteArray bytes;
    };
    struct Client {
        QWebSocket* socket = nullptr;
        std::map<uint32_t, uint32_t> subscriptions;  // subscription id -> channel id
        std::deque<Frame> queue;
    };

    void onNewConnection();
    void onText(QWebSocket* socket, const QString& text);
    void onBinary(QWebSocket* socket);
    void onGone(QWebSocket* socket);
    void enqueue(Client& client, uint32_t channelId, QByteArray frame);
    void pump(Client& client);
    void sendStatus(QWebSocket* socket, StatusLevel level, const std::string& text);

    std::vector<AdvertisedChannel> channels_;
    StreamTcpServer* tcp_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    std::map<QWebSocket*, Client> clients_;
    int queueLimit_ = kDefaultQueueLimit;
    uint64_t dropped_ = 0;
    std::string lastStatus_;
    uint64_t lastStatusTime_ = 0;
};

// The channels the lidar stream offers: /scan (foxglove.LaserScan) and /lidar/status.
std::vector<AdvertisedChannel> lidarChannels();

}  // namespace stream
}  // namespace cloudwend
