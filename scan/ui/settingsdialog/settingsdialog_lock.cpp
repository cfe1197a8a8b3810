// The lock of the settings dialog's first three tabs, made visible: the lock icon and a
// banner on a locked tab, greyed fields, and what the write button needs.
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "settingsdialog/settingsdialog.h"

namespace {

const char* const kBanner = "lockBanner";

// Disabled fields and buttons look disabled whatever the style sheet gives the enabled ones.
const char* const kDisabledLook =
    "\nQLineEdit:disabled, QComboBox:disabled, QPlainTextEdit:disabled {"
    " color: rgb(110,110,110); background-color: rgb(222,222,222); }"
    "";

// Execute and Update side by side: the one that is off must not look like the one that is on.
const char* const kButtonLook =
    "QToolButton { color: black; background-color: rgb(250,250,250); border: 1px solid rgb(90,90,90);"
    " border-radius: 3px; padding: 2px 8px; }"
    "QToolButton:hover { background-color: rgb(225,240,255); }"
    "QToolButton:disabled { color: rgb(105,105,105); background-color: rgb(212,212,212);"
    " border: 1px dashed rgb(160,160,160); }";

}  // namespace

void SettingsDialog::setUpLockLook()
{
    setStyleSheet(styleSheet() + QLatin1String(kDisabledLook));
    for (QToolButton* b : {oktoolButton, updatetoolButton}) b->setStyleSheet(QLatin1String(kButtonLook));
    for (QWidget* tab : {moduleTab, baseTab, voltageTab}) {
        auto* banner = new QLabel(tab);
        banner->setObjectName(QLatin1String(kBanner));
        // An explicit colour stays dark while the page around it is disabled.
        banner->setStyleSheet(QStringLiteral("color: rgb(120,60,0); font-weight: bold; border: none;"));
        if (auto* v = qobject_cast<QVBoxLayout*>(tab->layout())) v->insertWidget(0, banner);
    }
    retranslateLock();
    showLockState();
}

void SettingsDialog::showLockState()
{
    for (QWidget* tab : {moduleTab, baseTab, voltageTab}) {
        const bool locked = !tab->isEnabled();
        const int index = SettingsTable_widget->indexOf(tab);
        SettingsTable_widget->setTabIcon(index, locked ? QIcon(QStringLiteral(":/images/lock.png")) : QIcon());
        SettingsTable_widget->setTabToolTip(index, locked ? tr("已锁定: 双击标签解锁") : QString());
        if (QLabel* banner = tab->findChild<QLabel*>(QLatin1String(kBanner))) banner->setVisible(locked);
    }
}

void SettingsDialog::retranslateLock()
{
    for (QWidget* tab : {moduleTab, baseTab, voltageTab}) {
        if (QLabel* banner = tab->findChild<QLabel*>(QLatin1String(kBanner)))
            banner->setText(tr("已锁定: 双击标签解锁"));
    }
    updatetoolButton->setToolTip(
        tr("写入参数需要先开启写入: 在固件路径框中输入维护口令并按回车 (见 README 的服务部分)"));
    showLockState();
}
