#pragma once
// A combo box (despite the name) that reports left and right presses before its ordinary
// handling runs, so a left press can refresh the list before the popup opens.
#include <QComboBox>

class QComCheckBox : public QComboBox {
    Q_OBJECT
public:
    explicit QComCheckBox(QWidget* parent = nullptr);

signals:
    void clicked();
    void rightClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
