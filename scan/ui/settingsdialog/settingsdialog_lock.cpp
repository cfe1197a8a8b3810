// The lock of the settings dialog's first three tabs, made visible: the lock icon and a
// banner on a locked tab, greyed fields, and what the write button needs.
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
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

// A dark padlock that reads on the light tab bar (the tool bar's lock images are drawn for
// the dark tool bar).
QIcon padlock()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(120, 60, 0);
    p.setPen(QPen(ink, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
    return QIcon(pm);
}

}  // namespace

void SettingsDialog::setUpLockLook()
{
    setStyleSheet(styleSheet() + QLatin1String(kDisabledLook));
    // The parameter grids sit in scroll areas with style sheets of their own.
    for (QScrollArea* area : findChildren<QScrollArea*>())
        area->setStyleSheet(area->styleSheet() + QLatin1String(kDisabledLook));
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
        SettingsTable_widget->setTabIcon(index, locked ? padlock() : QIcon());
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
