#pragma once
// The acquisition thread: connects and identifies the lidar, starts scanning and hands
// every revolution to the interface.
//
// Thread rules: the object lives in its own QThread (the main window moves it there and
// starts it); its slots run there through queued calls. Every signal to the interface is
// queued. The acquisition loop pumps this thread's event queue between revolutions, so a
// stop request arrives as a nested slot call that only changes `state`. The driver error
// handler runs on the driver's reception thread and only sets state and emits.
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <memory>
#include <mutex>

#include "acquisition/meta_types.h"
#include "acquisition/settings.h"

namespace lumirak {
class LumirakDriver;
}

class MainInterfaceThread : public QThread {
    Q_OBJECT
public:
    explicit MainInterfaceThread(QObject* parent = nullptr);
    ~MainInterfaceThread() override;

    enum State { StateScanning = 0, StateLooping = 1, StateStopped = 2, StateIdle = 3 };
    int state() const { return state_; }
    bool isStarted() const { return started_; }
    bool isRunning() const { return running_; }
    int batchSize() const { return batchSize_; }

    // Hand-over rule for one fetched revolution: raw angles of 360 degrees or more are
    // brought below 360; fewer than 2 or more than 3999 nodes give an empty vector.
    static QVector<node_info> handOver(const node_info* nodes, int count);

signals:
    void dataConnectionStatusSignal(bool isConnected, QString message, bool isWaiting);
    void showAdditionalConnectionInformationSignal(QString text);
    void setConnectionButtonsSignal(bool enable);
    void disableMouseEventsSignal();
    void enableMouseEventsSignal();
    void dataRateUpdateSignal(uint dataRateSend, uint dataRateReceive);
    void sendingScanInfo(QVector<node_info> info, int count);
    void sendingDeviceStatusInfo(QString model, QString info, QString serialNum, int rate, double freq, bool exposure);
    void sendingVersion(uchar, uchar, uchar, float);
    void sendingMotorDIR(bool);
    // Bytes arrive but no point decodes: the likely cause, once per scanning session.
    void streamProblemSignal(QString text);

public slots:
    void connectDataConnectionSlot(Settings globalSettings, bool shallConnect);
    void globalSettingsChangedSlot(Settings globalSettings);
    void exitThreadSlot();

private slots:
    void showAdditionalInformationTimerSlot();
    void dataRateTimerSlot();

protected:
    void run() override;

private:
    bool identify(lumirak::LumirakDriver* driver);
    void settleHeartbeat(lumirak::LumirakDriver* driver);
    void acquisitionLoop(lumirak::LumirakDriver* driver);
    void stopAcquisitionLoop(lumirak::LumirakDriver* driver);
    void driverErrorHandler();
    void registerErrorHandler(const std::shared_ptr<lumirak::LumirakDriver>& driver);

    // The driver's scan-error callback reaches this object only through the link, which the
    // destructor cuts (under its lock) before the object goes; the registered driver's
    // callback is cleared then too.
    struct ErrorLink {
        std::mutex m;
        MainInterfaceThread* target = nullptr;
        std::weak_ptr<lumirak::LumirakDriver> driver;
    };
    std::shared_ptr<ErrorLink> errorLink_;

    Settings globalSettings_;
    std::atomic<int> state_{StateIdle};
    std::atomic<bool> started_{false};
    std::atomic<bool> exitRequested_{false};
    std::atomic<bool> running_{false};
    int batchSize_ = 1440;
};
