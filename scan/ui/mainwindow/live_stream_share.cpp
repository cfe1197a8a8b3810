/*
 * Serves the revolutions the window receives to stream clients while a checkable action is on.
 * Toggling the action creates or destroys the server; each revolution then goes through a
 * publisher, built on the first one and rebuilt when the window's scan options change. The
 * server's existence is the sharing state: without it, revolutions are dropped. The publisher
 * holds a plain pointer to the server and must not outlive it.
 */
#include "mainwindow/live_stream_share.h"

#include <QAction>
#include <QEvent>
#include <QHostAddress>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

#include "acquisition/main_interface_thread.h"
#include "lumirak_driver.h"
#include "mainwindow/mainwindow.h"
#include "shell/driver_owner.h"
#include "stream/scan_publisher.h"
#include "stream/stream_server.h"

using cloudwend::stream::LaserScanOptions;
using cloudwend::stream::LidarStatus;
using cloudwend::stream::ScanPublisher;
using cloudwend::stream::StreamServer;

// The window needs its toolbar and acquisition thread by now: if either is absent, the action is
// not placed or no revolutions arrive, without any message.
LiveStreamShare::LiveStreamShare(MainWindow* window) : QObject(window), window_(window)
{
    action_ = new QAction(window);
    action_->setObjectName(QStringLiteral("actionShareLiveStream"));
    action_->setCheckable(true);
    connect(action_, &QAction::toggled, this, &LiveStreamShare::setSharing);
    if (auto* bar = window->findChild<QToolBar*>(QStringLiteral("mainToolBar"))) bar->addAction(action_);
    if (MainInterfaceThread* thread = window->acquisitionThread())
        connect(thread, &MainInterfaceThread::sendingScanInfo, this, &LiveStreamShare::revolution, Qt::QueuedConnection);
    // Language changes are delivered to widgets, and this class is a plain QObject, so it watches
    // the window for them.
    window->installEventFilter(this);
    retranslate();
}

// Defined here, where StreamServer and ScanPublisher are complete types, as the unique_ptr members
// require. Members are destroyed in reverse order of declaration, so the publisher goes before the
// server.
LiveStreamShare::~LiveStreamShare() = default;

QString LiveStreamShare::url() const { return server_ ? server_->url() : QString(); }

void LiveStreamShare::retranslate()
{
    action_->setText(tr("共享实时数据流"));
    action_->setToolTip(tr("以 Foxglove WebSocket 协议在本机共享扫描数据 (/scan, /lidar/status)"));
    if (statusLabel_ && server_) statusLabel_->setText(tr("实时数据流: %1").arg(server_->url()));
}

bool LiveStreamShare::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::LanguageChange) retranslate();
    return QObject::eventFilter(watched, event);
}

void LiveStreamShare::setSharing(bool on)
{
    if (!on) {
        // The publisher goes first because it still points to the server.
        publisher_.reset();
        if (server_) server_->close();
        server_.reset();
        if (statusLabel_) statusLabel_->hide();
        return;
    }
    if (server_) return;
    // Held locally until it listens, so isSharing() and url() do not report a server that failed
    // to start.
    auto server = std::make_unique<StreamServer>(cloudwend::stream::lidarChannels());
    QString why;
    // The usual port first; when another program holds it, any free one.
    if (!server->listen(QHostAddress::LocalHost, kDefaultPort, &why) && !server->listen(QHostAddress::LocalHost, 0, &why)) {
        window_->statusBar()->showMessage(tr("无法共享实时数据流: %1").arg(why), 10000);
        // Without the block, unchecking would emit toggled and call setSharing(false) from inside
        // this call.
        const QSignalBlocker block(action_);
        action_->setChecked(false);
        return;
    }
    server_ = std::move(server);
    if (!statusLabel_) {
        statusLabel_ = new QLabel(window_);
        statusLabel_->setObjectName(QStringLiteral("liveStreamUrl"));
        statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        window_->statusBar()->addPermanentWidget(statusLabel_);
    }
    statusLabel_->show();
    // Fills in the label's URL, which needs server_ to be set already.
    retranslate();
}

void LiveStreamShare::revolution(QVector<node_info> nodes, int)
{
    // The connection is queued, so a revolution sent before sharing was switched off can still
    // arrive afterwards.
    if (!server_) return;
    LaserScanOptions o;
    o.model = window_->modelName();
    o.clockwise = window_->isClockwise();
    o.correctionDeg = window_->correction();
    o.intensities = window_->hasIntensity();
    // The options are compared on every revolution. If the correction goes from 0 to 1.5 degrees,
    // for instance, the next revolution gets a new publisher on the same server, so the stream
    // follows the plot without a restart.
    if (!publisher_ || publisher_->options().model != o.model || publisher_->options().clockwise != o.clockwise ||
        publisher_->options().correctionDeg != o.correctionDeg || publisher_->options().intensities != o.intensities) {
        LidarStatus device;
        device.model = o.model.toStdString();
        device.firmware = QStringLiteral("%1.%2").arg(window_->firmwareMajor()).arg(window_->firmwareMinor()).toStdString();
        device.serial = window_->serialNumber().toStdString();
        device.health = window_->isConnected() ? "good" : "unknown";
        device.healthCode = window_->isConnected() ? 0 : -1;
        publisher_ = std::make_unique<ScanPublisher>(o, device);
        publisher_->setServer(server_.get());
    }
    // The rate is passed on with each revolution, so a change in it needs no new publisher.
    publisher_->setSampleRateHz(window_->rate());
    lumirak::StreamCounters counters;
    // Without a driver to acquire, the counters keep their default values and the revolution is
    // still published.
    if (auto driver = cloudwend::DriverOwner::instance().acquire()) counters = driver->streamCounters();
    publisher_->revolution(nodes, counters);
}
