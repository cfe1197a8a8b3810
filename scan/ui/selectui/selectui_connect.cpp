// SelectUI's OK flow: connect, identify, settle the device, accept.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include "doctor/connection_cause.h"
#include "startup/device_probe.h"
#include "shell/driver_owner.h"
#include "shell/driver_teardown.h"
#include "lidar_models.h"
#include "lumirak_driver.h"
#include "shell/message_seam.h"
#include "selectui/qcomcheckbox.h"
#include "selectui/selectui.h"
#include "shell/first_revolution.h"

using namespace cloudwend;
using lumirak::LumirakDriver;

namespace {

// Asked for anew at each use instead of being kept in the dialog: giveUp() can tear the driver
// down between two presses of OK, and a stored reference would then dangle.
LumirakDriver& driver()
{
    return *DriverOwner::instance().ensure();  // the existing instance, or a new one
}

}  // namespace

// One message box serves all questions of the OK flow. Both texts are replaced on each call, so an
// empty informative text wipes the one left by the question before; the buttons and the default
// stay as the caller set them.
QMessageBox::StandardButton SelectUI::ask(const QString& text, const QString& informative)
{
    messageBox->setText(text);
    messageBox->setInformativeText(informative);
    return seam::exec(*messageBox);
}

void SelectUI::setReopened(bool reopened)
{
    reopened_ = reopened;
    // The last OK may have ended in an early accept with the button still off.
    if (reopened) okBtn->setEnabled(true);
}

// Yes means go on or retry, Open means back to the form, and No means give up. The third button
// exists during this one question and is gone again when the method returns.
QMessageBox::StandardButton SelectUI::askWithChange(const QString& text, const QString& informative)
{
    // Setting the buttons drops the default the caller chose: keep it.
    const QMessageBox::StandardButton wanted =
        messageBox->defaultButton() ? messageBox->standardButton(messageBox->defaultButton()) : QMessageBox::Yes;
    messageBox->setStandardButtons(QMessageBox::Yes | QMessageBox::Open | QMessageBox::No);
    messageBox->setDefaultButton(wanted);
    // QMessageBox creates new buttons whenever the standard set is assigned, so the label has to
    // be put on again each time. That also picks up the current language.
    if (QAbstractButton* change = messageBox->button(QMessageBox::Open)) change->setText(tr("更换雷达…"));
    const QMessageBox::StandardButton answer = ask(text, informative);
    // Back to the two-button state that plain ask() callers rely on. A default of No chosen by the
    // caller therefore lasts for a single question here.
    messageBox->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    messageBox->setDefaultButton(QMessageBox::Yes);
    return answer;
}

// "No" at a connection question ends the program at start-up: the dialog's modal loop
// returns without "accepted" and entry shuts down. Opened again from the main window, it
// only closes the dialog; the window stays in standby with its lidar disconnected.
void SelectUI::giveUp(bool disconnectFirst)
{
    // The instance is looked up directly rather than through driver(), which would create a new
    // driver just to disconnect it.
    if (disconnectFirst && lumirak::driver_instance::get()) lumirak::driver_instance::get()->disconnect();
    okBtn->setEnabled(true);
    if (reopened_) {
        if (lumirak::driver_instance::get()) lumirak::driver_instance::get()->disconnect();
        reject();
        return;
    }
    teardownDriver();
    QCoreApplication::quit();
}

// Each pass of the loop is a complete attempt: connect, set the mode, identify. A Yes after a
// failed connection or identification starts the next pass, which reads the port field again. The
// other ways out must either accept the dialog, re-enable OK or go through giveUp(), because OK is
// switched off for the whole flow.
void SelectUI::on_okBtn_clicked()
{
    if (portName().isEmpty()) return;
    cloudwend::markConnectRequested();
    okBtn->setEnabled(false);
    for (;;) {
        LumirakDriver& d = driver();
        // A named buffer, since the pointer passed to connect() must stay valid during the call.
        const QByteArray port = portName().toUtf8();
        if (d.connect(port.constData(), static_cast<uint32_t>(getBaud()), false) != ResultOk) {
            // The text as ever, and the cause on a second line (missing port, permission, busy).
            QString text = tr("连接雷达失败.");
            const QString cause = connectionFailureCause(d.lastChannelError(), portName());
            if (!cause.isEmpty()) text += QLatin1Char('\n') + cause;
            const QMessageBox::StandardButton answer = askWithChange(text, tr("是否继续?"));
            if (answer == QMessageBox::Yes) continue;
            if (answer == QMessageBox::Open) {
                // Back to the form: another port or model entry, then OK again.
                okBtn->setEnabled(true);
                return;
            }
            giveUp(false);
            return;
        }
        d.setIntensityMode(hasIntensity());

        const QString text = modelcomboBox->currentText();
        if (probe::applyDecodingForModel(d, text)) {
            // These lidars stream from power-up and answer nothing: accept as soon as the port is open.
            model = text;
            accept();
            return;
        }

        if (!probe::checkHealth(d)) {
            // Yes does not reconnect here; the flow carries on with identification on the open
            // connection. If that fails too, it falls through to the common retry question below.
            if (ask(tr("雷达设备连接出现意外错误."), tr("是否继续?")) == QMessageBox::No) {
                giveUp(true);
                return;
            }
            if (getDeviceInfo()) {
                // After a failed health check the model exception is not honoured, so a family
                // model has its protection settled in any case.
                settleDevice(false);
                return;
            }
        } else if (getDeviceInfo()) {
            settleDevice(true);
            return;
        }

        // The default has to be set before askWithChange(), which reads it from the box and
        // carries it over to the three-button set.
        messageBox->setDefaultButton(QMessageBox::No);
        // Disconnected before asking, so that a retry begins with a fresh connect, and both
        // returning to the form and giving up leave no open connection.
        d.disconnect();
        const QMessageBox::StandardButton answer =
            askWithChange(tr("雷达设备连接错误.即将退出") + QLatin1Char('\n') +
                              cloudwend::silentLidarCause(portName(), d.isNetwork()),
                          tr("是否重试"));
        if (answer == QMessageBox::Yes) continue;
        if (answer == QMessageBox::Open) {
            okBtn->setEnabled(true);
            return;
        }
        giveUp(false);
        return;
    }
}

// Identification works on a local Identity, and the result fields are written after it has
// succeeded. On failure they keep their earlier values and the caller shows the question.
bool SelectUI::getDeviceInfo()
{
    probe::Expectation expect;
    expect.comboText = modelcomboBox->currentText();
    expect.intensity = hasIntensity();
    expect.baud = getBaud();
    probe::Identity id;
    // Rate and exposure start from the current values, so whatever identify() does not overwrite
    // is carried over unchanged.
    id.rate = rate;
    id.normalExposure = normal_exposure;
    if (!probe::identify(driver(), expect, id)) return false;

    model = id.model;
    rate = id.rate;
    normal_exposure = id.normalExposure;
    max = id.major;
    min = id.minor;
    hardversion = id.hardversion;
    devinfo = id.info;
    serialNum = id.serialNum;
    angle_offset = id.angleOffset;
    const QString exposure = normal_exposure ? tr("正常曝光模式") : tr("低曝光模式");
    // The multi-argument arg() replaces all markers in one pass, so a "%1" inside a model or
    // serial text is not taken for a marker. Major 1 and minor 29 read "1.29".
    info = tr("     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6")
               .arg(model, QString::number(max), QString::number(min), QString::number(hardversion), serialNum,
                    exposure);
    return true;
}

// Device reads and writes come first, accept() last, so the main window finds the result fields
// complete. For a model outside the family, frequency and clockwise keep the values they had.
void SelectUI::settleDevice(bool honourVkException)
{
    LumirakDriver& d = driver();
    const bool family = selection::isFamilyModel(model);
    if (family) {
        frequency = probe::readScanFrequency(d);
        // Protection is skipped in one case: the health check passed and the model is listed as
        // keeping its protection. With honourVkException false the list is not consulted.
        if (!honourVkException || !lumirak::models::keepsProtectionWhenHealthy(model.toStdString()))
            settleProtection();
        clockwise = probe::readMotorDirection(d);
    }
    const QString text = modelcomboBox->currentText();
    // The box moves to the identified model unless the entry already matches, is one named by its
    // line settings, or is a user entry; those choices must survive identification. A model that
    // is not in the list gives -1 and leaves the selection alone.
    if (text != model && !lumirak::models::namedByLineSettings(text.toStdString()) && !isUserEntry()) {
        const int at = modelcomboBox->findText(model, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0) modelcomboBox->setCurrentIndex(at);
    }
    accept();
    okBtn->setEnabled(true);
}

// Compares the device's state with the check box and asks when they differ. Device on and box off:
// Yes switches it off, No ticks the box again and sends "on" once more. Device off and box on: No
// just clears the box. When both are on, "on" is sent again without a question; when both are off,
// nothing is sent.
void SelectUI::settleProtection()
{
    LumirakDriver& d = driver();
    const bool current = probe::readProtectionState(d);
    const bool wanted = heartBeatcheckBox->isChecked();
    if (current != wanted) {
        const QString on = tr("开启"), off = tr("关闭");
        messageBox->setDefaultButton(QMessageBox::No);
        const auto answer = ask(tr("当前雷达默认掉电保护功能是%1.是否确定%2?").arg(current ? on : off, current ? off : on),
                                QString());
        if (answer == QMessageBox::Yes) {
            probe::setProtection(d, wanted);
        } else {
            heartBeatcheckBox->setChecked(current);
            if (current) probe::setProtection(d, true);
        }
    } else if (current) {
        probe::setProtection(d, true);
    }
}
