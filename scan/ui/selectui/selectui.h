#pragma once
// SelectUI: the start-up dialog. The user picks a serial port or types a network address,
// picks a model (or a user-defined entry), may switch language and skin, sets the power-off
// protection and presses OK; the dialog connects through the process-wide driver,
// identifies the device, reads a few settings, settles the protection and accepts.
// After acceptance it stays hidden and answers the main window's queries.
// GUI thread only; the OK flow blocks, keeping the window alive between device steps.
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

#include "doctor/connection_doctor.h"
#include "protocol.h"
#include "startup/startup_settings.h"
#include "startup/model_selection.h"

class QAction;
class ConnectionDoctorDialog;
class QCheckBox;
class QComCheckBox;
class QHBoxLayout;
class QGridLayout;
class QLabel;

class QPushButton;
class QToolButton;
class QTranslator;
class QVBoxLayout;

class SelectUI : public QDialog {
    Q_OBJECT
public:
    explicit SelectUI(QWidget* parent = nullptr);
    ~SelectUI() override;

    // Queries of the main window.
    int getBaud() const;
    QString portName() const;
    bool hasIntensity() const;
    bool isNetworkAddress(const QString& text) const;
    bool heartbeatChecked() const;
    QString modelText() const;
    int modelIndex() const;
    QString portText() const;
    bool isUserEntry() const;
    const lumirak::DeviceInfo& deviceInfo() const { return devinfo; }

    // Pre-selection (command line): port text; model by name (built-in or user entry);
    // a baud rate other than the model's default selects (or adds) the user entry for it.
    // intensity: the device sends samples with intensity; a built-in entry without it
    // becomes the user entry with intensity.
    void preselect(const QString& port, const QString& model, int baud = 0, bool intensity = false);

    // Opened again from the main window ("Change lidar..."): a "No" at a connection question
    // closes the dialog (rejected) instead of ending the program, and the driver stays.
    void setReopened(bool reopened);
    bool isReopened() const { return reopened_; }

    // Result fields, filled by the OK flow.
    QString info;
    QString model;
    QString serialNum;
    lumirak::DeviceInfo devinfo;
    int rate = 0;
    double frequency = 0;
    uchar max = 0;
    uchar min = 0;
    uchar hardversion = 0;
    bool normal_exposure = true;
    float angle_offset = 0;
    bool clockwise = true;

    QString language;
    QString skin;
    QStringList userModels;
    QStringList builtinModels;

    // The dialog's part of the persisted settings (index, port, protection, language,
    // user entries; skin = the dialog's skin, the main window puts in its own).
    cloudwend::UiSettings currentUiSettings() const;

    // Serial ports present now (full device paths). Tests replace the lister.
    using PortLister = std::function<QStringList()>;
    static void setPortLister(PortLister lister);

    // The connection checks for the current port and model choice.
    cloudwend::doctor::Request doctorRequest() const;

    // Style sheets of the two skins (":/styles/<skin>.qss", fixed text when missing).
    static QString skinStyleSheet(const QString& skin);

public slots:
    void initForm();
    void changeLanguage(bool trig);
    void changeStyle();
    void on_okBtn_clicked();
    void on_portcomboBox_clicked();
    void on_modelcomboBox_rightClicked();
    // Opens the connection checks on the chosen port (window-modal, deletes itself on close).
    ConnectionDoctorDialog* runConnectionDoctor();

private:
    void buildForm();
    void retranslate();
    void loadSettings();
    void applySavedSelection();
    void loadLanguage(const QString& lang);
    void applySkin(const QString& name);
    QStringList presentPorts() const;
    cloudwend::selection::Choice choice() const;

    // OK flow pieces; each returns true when the dialog was accepted or the program ends.
    bool getDeviceInfo();
    void settleDevice(bool honourVkException);
    void settleProtection();
    void giveUp(bool disconnectFirst);
    QMessageBox::StandardButton ask(const QString& text, const QString& informative);
    // A connection question with a third way out: "Change lidar..." returns to the form.
    QMessageBox::StandardButton askWithChange(const QString& text, const QString& informative);

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widgetTitle = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* labIco = nullptr;
    QLabel* labTitle = nullptr;
    QWidget* widgetMenu = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* LanguagetoolButton = nullptr;
    QToolButton* btnMenu = nullptr;
    QToolButton* doctorBtn = nullptr;
    QWidget* widgetMain = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QWidget* widgetRight = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QComCheckBox* portcomboBox = nullptr;
    QComCheckBox* modelcomboBox = nullptr;
    QCheckBox* heartBeatcheckBox = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* okBtn = nullptr;

    QMessageBox* messageBox = nullptr;
    bool reopened_ = false;
    QTranslator* translator = nullptr;
    QAction* actionChinese = nullptr;
    QAction* actionEnglish = nullptr;
    QAction* actionDarkBlack = nullptr;
    QAction* actionLightBlue = nullptr;
};
