#pragma once
// The main window's "Share live stream" action: while it is checked, the revolutions the
// window receives are served over the Foxglove WebSocket protocol on 127.0.0.1 (port 8765,
// or a free one when that is taken), as cloudwend-cli stream serves them, with the URL in
// the status bar. Angles, zero correction, direction and intensities follow the window's
// current state, so the stream shows what the plot shows.
//
// GUI thread only. Owned by the window.
#include <QObject>
#include <QVector>
#include <memory>

#include "protocol.h"

class QAction;
class QLabel;
class MainWindow;

namespace cloudwend {
namespace stream {
class StreamServer;
class ScanPublisher;
}  // namespace stream
}  // namespace cloudwend

class LiveStreamShare : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 8765;

    explicit LiveStreamShare(MainWindow* window);
    ~LiveStreamShare() override;

    QAction* action() const { return action_; }
    bool isSharing() const { return server_ != nullptr; }
    // ws://127.0.0.1:PORT while sharing, else empty.
    QString url() const;

public slots:
    void revolution(QVector<node_info> nodes, int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSharing(bool on);
    void retranslate();

    MainWindow* window_;
    QAction* action_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    std::unique_ptr<cloudwend::stream::StreamServer> server_;
    std::unique_ptr<cloudwend::stream::ScanPublisher> publisher_;
};
