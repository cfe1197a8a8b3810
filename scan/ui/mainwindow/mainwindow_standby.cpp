// Standby's look: the last frame stays on screen for reference, greyed with its read-outs,
// so that a stopped scan never passes for a live one.
#include <QGraphicsColorizeEffect>
#include <QLabel>

#include "mainwindow/mainwindow.h"
#include "plot/plotwindow.h"

void MainWindow::showStandbyLook(bool standby)
{
    if (standby && !standbyEffect && plotWindow) {
        standbyEffect = new QGraphicsColorizeEffect(plotWindow);
        standbyEffect->setColor(QColor(128, 128, 128));
        standbyEffect->setStrength(0.85);
        plotWindow->setGraphicsEffect(standbyEffect);  // the widget owns it from here
    } else if (!standby && standbyEffect && plotWindow) {
        plotWindow->setGraphicsEffect(nullptr);  // deletes the effect
        standbyEffect = nullptr;
    }
    if (frequencyLabel)
        frequencyLabel->setStyleSheet(standby ? QStringLiteral("color:rgb(140,140,140)")
                                              : QStringLiteral("color:rgb(240,240,240)"));
}
