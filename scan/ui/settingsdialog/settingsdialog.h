#pragma once
// The service window ("附加功能"): module and base parameter tabs, voltage test, firmware
// upgrade and the update check's proxy settings, over a progress bar with "Execute" and
// "Update". The main window owns it, tells it the connection settings
// (globalSettingsChangedSlot) and whether the acquisition runs (dataConnectionStatusSlot),
// and stops the acquisition when asked (disconnectSignal).
//
// Thread rules: everything runs on the interface thread. The only other thread is the
// ticker, which only emits flushWindows() every 500 ms while the dialog is open. Service
// operations are blocking calls that keep the window alive through refreshUi(); while one
// runs (busy) the buttons and tabs are disabled and the dialog refuses to close. The
// operations use the process-wide driver only after the acquisition thread has let go.
#include <QDialog>
#include <QMap>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/settings.h"
#include "firmware/firmware_package.h"

class LoginForm;
class QGCFileDownload;
namespace cloudwend {
class OnlineFirmware;
}
class QCheckBox;
class QComboBox;
class QFile;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QToolButton;

namespace lumirak {
class LumirakDriver;
}

// Emits tick() every interval while running; stops within one short step.
class FlushTicker : public QThread {
    Q_OBJECT
public:
    explicit FlushTicker(QObject* parent = nullptr) : QThread(parent) {}
    ~FlushTicker() override { stopAndWait(); }
    // Starts the loop unless it runs; stopAndWait ends it (also when asked before run()).
    void begin();
    void stopAndWait();

signals:
    void tick();

protected:
    void run() override;

private:
    std::atomic<bool> stopRequested{false};
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    enum TabIndex { ModuleTab = 0, BaseTab = 1, VoltageTab = 2, FirmwareTab = 3, UpdateTab = 4 };

    // Copies what the tabs show (parameters, model and version boxes, firmware path, proxy
    // settings) into the record; does nothing while signals are blocked unless forced.
    void collectSettings(bool force = false);
    const Settings& settingsRecord() const { return record; }

    // Operations of the parameter tabs (each a blocking call; true on success).
    bool moduleRead();
    bool moduleWrite();
    bool baseRead();
    bool baseWrite();
    // A line in the log view and, when the upgrade log is open, in the upgrade log file.
    void logLine(const QString& text);
    // A line for the upgrade log file only (when it is open) and the debug output: a raw
    // device echo that the log view does not show.
    void debugLine(const QString& text);
    // Processes pending UI events when at least 500 ms passed since the last time.
    void refreshUi();
    void showMessage(const QString& text);
    bool askContinue(const QString& text);

    // The voltage test tab's Execute (true when both voltages were measured) and the
    // firmware tab's Execute (true when the device was verified after the upgrade); both run
    // inside the dispatch's busy frame.
    bool voltageTest();
    bool firmwareExecute();
    // The offline choice of a package: the name checked against the model and the ticked
    // parts, the other part's package found beside it. False (with the message shown) when
    // the choice does not fit.
    bool selectFirmwarePackage(const QString& path);
    QString masterPackage() const { return masterPackagePath; }
    // The online list's offers for the chosen model (empty until fetched).
    const std::vector<firmware::VersionOffer>& onlineOffers() const { return offers; }
    QString platformPackage() const { return platformPackagePath; }
    // While the voltage test runs, Execute reads "Stop"; a click or a close request ends it.
    bool isVoltageTestRunning() const { return voltageRunning; }
    // While an upgrade runs, Execute reads "Stop": the request is held until the next safe
    // point (before an erase starts, between the boards), and the log says so.
    bool isUpgradeRunning() const { return upgradeRunning; }
    bool isUpgradeStopRequested() const { return upgradeStop.load(); }

    // State read by the main window and the tests.
    bool isBusy() const { return busy; }
    bool isWriteEnabled() const { return writeEnabled; }
    bool isBaseConfigRead() const { return baseConfigRead; }
    bool isAcquisitionConnected() const { return acquisitionConnected; }
    bool isTwoBoard() const { return twoBoard; }
    QString scratchDirectory() const { return scratchDir; }
    QString upgradeLogPath() const;
    LoginForm* loginForm() const { return login; }
    const std::vector<uint8_t>& baseConfigurationPage() const { return basePage; }
    // The 31 model names of the firmware tab's model box.
    static QStringList modelBoxNames();
    // The model box entry shown for a model name; -1 when none fits.
    static int modelBoxIndex(const QString& modelName);

signals:
    void disconnectSignal(bool checked);
    void calibrationStart(int, int);
    void decryptionSiganl(int value);
    // A job that stopped the acquisition ended well (a verified upgrade, a parameter write or
    // read): the main window resumes scanning.
    void resumeAcquisitionSignal();
    void flushWindows();

public slots:
    void on_oktoolButton_clicked();
    void on_updatetoolButton_clicked();
    void on_openFirmwaretoolButton_clicked();
    // "获取版本": fetches the update server's version list for the chosen model; while the
    // packages download it cancels the download.
    void on_updatefirmwaretoolButton_clicked();
    void on_firmwarelineEdit_editingFinished();
    void dataConnectionStatusSlot(bool isConnected, QString message, bool isWaiting);
    void globalSettingsChangedSlot(Settings globalSettings);
    void on_SettingsTable_widget_currentChanged(int index);
    void ondecryptionSlot(int value);
    void on_SettingsTable_widget_tabBarDoubleClicked(int index);
    void onFlushWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    friend struct DialogServiceSide;
    friend class DialogParamPort;
    friend class DialogVoltagePort;
    friend class DialogUpgradePort;

    void buildForm();
    void buildParameterTab(QWidget* tab, bool module);
    void buildFirmwareTab();
    void buildUpdateTab();
    void retranslate();
    void clearComboSelections();
    // The lock as a person sees it (settingsdialog_lock.cpp): a locked tab carries a lock
    // icon, a line saying that a double-click on the tab unlocks it, and greyed fields;
    // the write button says in its tooltip what enables it.
    void setUpLockLook();
    void showLockState();
    void retranslateLock();
    void fillModelBox();
    void loadProxyFields();
    void saveProxyFields();

    // The frame of every operation: network ports return at once; otherwise buttons and
    // tabs off, busy, acquisition stopped, driver connected in normal mode; then `work`;
    // then everything back. False when the frame could not start `work`.
    bool runOperation(const std::function<void()>& work);
    bool stoppedAcquisition = false;  // this operation asked the main window to stop
    bool jobSucceeded = false;        // the operation's job reported success
    bool stopAcquisitionForOperation();
    // The driver steps below touch only the driver owner and the port settings: a job's
    // worker thread may call them (the settings do not change while `busy` is set).
    lumirak::LumirakDriver* ensureConnectedDriver();
    lumirak::LumirakDriver* currentDriver() const;
    // Disconnects, destroys and re-creates the process-wide driver (left unconnected).
    lumirak::LumirakDriver* recreateDriver();
    void routeDriverEvents(lumirak::LumirakDriver* driver);
    void finishOperation();
    void setProgress(int value, int maximum = -1);
    bool openUpgradeLog();

    // The firmware tab's choice before Execute starts: a package chosen offline (the
    // offline selection run again on the path box, so the boxes ticked now count).
    bool prepareFirmwareChoice();
    // A line of the voltage test: its own view and the dialog's log view.
    void voltageLine(const QString& text);

    // Hidden maintenance words of the firmware path box.
    bool runMaintenanceWord(const QString& word);
    void moduleCheck();
    void motorActionControlOff();
    // A fresh driver connected in normal mode at the port's baud rate; null on failure.
    lumirak::LumirakDriver* reconnectNormal();

    // Parameter widgets.
    QString shownValue(const QString& key, bool module) const;
    void showModuleValue(const QString& key, const QString& text, int64_t number, bool numeric);
    void showBasePage();
    QMap<QString, QString> shownBaseValues() const;

public:
    // Widgets (object names as in the form).
    QTabWidget* SettingsTable_widget = nullptr;
    QWidget* moduleTab = nullptr;
    QWidget* baseTab = nullptr;
    QWidget* voltageTab = nullptr;
    QWidget* firmwareTab = nullptr;
    QWidget* updateTab = nullptr;
    QProgressBar* progressBar = nullptr;
    QToolButton* oktoolButton = nullptr;
    QToolButton* updatetoolButton = nullptr;
    QPlainTextEdit* updatelog = nullptr;
    QPlainTextEdit* checkTextEdit = nullptr;
    QLineEdit* standyVoltagelineEdit = nullptr;
    QLineEdit* loadVoltagelineEdit = nullptr;
    QComboBox* ModelcomboBox = nullptr;
    QComboBox* VersioncomboBox = nullptr;
    QLineEdit* firmwarelineEdit = nullptr;
    QToolButton* openFirmwaretoolButton = nullptr;
    QToolButton* updatefirmwaretoolButton = nullptr;
    QRadioButton* offlineradioButton = nullptr;
    QRadioButton* onlineradioButton = nullptr;
    QCheckBox* UpgradeMastercheckBox = nullptr;
    QCheckBox* UpgradePlatformcheckBox = nullptr;
    QPushButton* checkForUpdates = nullptr;
    QRadioButton* updateUseSpecificProxy = nullptr;
    QRadioButton* updateNoProxy = nullptr;
    QRadioButton* updateUseSystemProxy = nullptr;
    QLineEdit* updateProxyAddress = nullptr;
    QLineEdit* updateProxyPort = nullptr;
    QLineEdit* updateProxyUserName = nullptr;
    QLineEdit* updateProxyPassword = nullptr;
    QLabel* proxyStatus = nullptr;  // why a custom proxy was not taken (port 0, no address)
    // The package key: typed as hex or imported from a key file, kept owner-only, never shown
    // again (the fields empty after saving; the status says whether one is set).
    QLineEdit* packageKeyEdit = nullptr;
    QLineEdit* packageIvEdit = nullptr;
    QPushButton* savePackageKeyButton = nullptr;
    QPushButton* importPackageKeyButton = nullptr;
    QPushButton* clearPackageKeyButton = nullptr;
    QLabel* packageKeyStatus = nullptr;
    // The update server and its signature key (a PEM file's path or the PEM text).
    QLineEdit* updateServerEdit = nullptr;
    QPlainTextEdit* updatePublicKeyEdit = nullptr;
    QPushButton* saveServerButton = nullptr;
    QPushButton* importPublicKeyButton = nullptr;
    bool savePackageKeyFields();
    bool importPackageKeyFile(const QString& path);
    void clearPackageKeyClicked();
    void showPackageKeyStatus();
    void saveServerFields();
    QMap<QString, QLineEdit*> moduleEdits, baseEdits;
    QMap<QString, QComboBox*> moduleCombos, baseCombos;

private:
    QMap<QString, QLabel*> parameterLabels;  // by key, both tabs
    QList<QLabel*> fixedLabels;              // labels of the firmware and update tabs
    LoginForm* login = nullptr;
    FlushTicker* ticker = nullptr;
    std::unique_ptr<QFile> upgradeLog;

    Settings record;
    bool twoBoard = true;
    uint8_t passThroughStatus = 0;
    bool executeMode = true;
    bool busy = false;
    bool acquisitionConnected = false;
    bool writeEnabled = false;
    bool baseConfigRead = false;
    bool voltageRunning = false;
    std::atomic<bool> voltageStop{false};
    bool upgradeRunning = false;
    std::atomic<bool> upgradeStop{false};
    bool closeWhenDone = false;  // a close asked for while the voltage test ran
    QString masterPackagePath, platformPackagePath;
    // Online firmware: its own downloader, the offers of the last list, and the wait of the
    // Execute flow for the list or the download.
    QGCFileDownload* onlineDownloader = nullptr;
    cloudwend::OnlineFirmware* online = nullptr;
    std::vector<firmware::VersionOffer> offers;
    bool onlineDownloading = false;
    QString lastOnlineError;
    bool fetchOnlineVersions(bool wait);
    bool downloadOnlinePackages();
    void onOnlineListed();
    bool skipMaster = true, skipPlatform = true;
    QString modelName, portName, serialNumber;
    int baudRate = 115200;
    int firmwareMajor = 0, firmwareMinor = 0, hardwareVersion = 0;
    std::vector<uint8_t> basePage;
    QString scratchDir;
    qint64 lastRefreshMs = -1;
};
