/*
 * Emits a signal for a left or right press, then lets QComboBox handle the same event.
 */
#include "selectui/qcomcheckbox.h"

#include <QMouseEvent>

QComCheckBox::QComCheckBox(QWidget* parent) : QComboBox(parent) {}

void QComCheckBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) emit clicked();
    else if (event->button() == Qt::RightButton) emit rightClicked();
    QComboBox::mousePressEvent(event);
}
