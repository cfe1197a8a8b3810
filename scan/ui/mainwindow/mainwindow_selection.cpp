// Reading the start-up dialog's selection.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QMessageBox>

#include "selectui/selectui.h"

namespace {

// Reads the whole dialog into one plain struct, so that both functions below take their values
// from the same place and a new field needs reading here once.
StartupSelection readSelection(const SelectUI& dialog)
{
    StartupSelection s;
    s.model = dialog.modelText();
    s.modelIndex = dialog.modelIndex();
    s.portText = dialog.portText();
    s.portName = dialog.portName();
    s.baud = dialog.getBaud();
    s.intensity = dialog.hasIntensity();
    s.heartbeat = dialog.heartbeatChecked();
    s.serialNum = dialog.serialNum;
    s.deviceInfo = dialog.deviceInfo();
    s.language = dialog.language;
    s.skin = dialog.skin;
    s.userModels = dialog.userModels;
    return s;
}

}  // namespace

// A null dialog clears the pointer and disables the change-lidar action; the current selection
// then stays as it is.
void MainWindow::setSelectUI(SelectUI* dialog, bool checkUpdate)
{
    selectUI = dialog;
    if (changeLidarAction_) changeLidarAction_->setEnabled(dialog != nullptr);
    if (dialog) applySelection(readSelection(*dialog), checkUpdate);
}

// Takes over the five fields copied below. The rest of the selection, such as model, port name and
// baud, keeps its earlier values even if the dialog now shows others.
void MainWindow::refreshSelectionFromDialog()
{
    if (!selectUI) return;
    const StartupSelection now = readSelection(*selectUI);
    selection.modelIndex = now.modelIndex;
    selection.portText = now.portText;
    selection.heartbeat = now.heartbeat;
    selection.language = now.language;
    selection.userModels = now.userModels;
}
