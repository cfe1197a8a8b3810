#pragma once
// The small "connecting" window the main window shows while the acquisition thread opens and
// identifies the lidar: a centred line of text over a progress bar (busy while the maximum
// is 0). Frameless and modal; closed again when the connection outcome arrives.
#include <QDialog>

class QGridLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanDialog(QWidget* parent = nullptr);

    void setText(const QString& text);
    // Range 0..maximum; maximum 0 shows a busy bar.
    void setProgress(int maximum, int value);

    QString text() const;
    QProgressBar* progressBar() const { return progressBar_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();

    QGridLayout* gridLayout_;
    QVBoxLayout* verticalLayout_;
    QLabel* label_;
    QProgressBar* progressBar_;
};
