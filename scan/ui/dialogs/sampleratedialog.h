#pragma once
// The scan-frequency dialog (named after the sample rate for history): a slider of shown
// frequencies 3.0 to 15.0 Hz in 0.1 Hz steps (values 30..150) and a line edit that mirrors
// it. The frequency control reads the slider on every tick. The main window makes it modal,
// shows and hides it; the OK button only hides it.
#include <QDialog>
#include <QString>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QSlider;

class SampleRateDialog : public QDialog {
    Q_OBJECT
public:
    explicit SampleRateDialog(QWidget* parent = nullptr);

    int sliderValue() const;
    // Moves slider and line edit to a shown frequency (Hz). The line edit gets the shortest
    // notation with 3 significant digits, or one fixed decimal when oneDecimal is set.
    void setShownFrequency(double hz, bool oneDecimal = false);

    QSlider* slider() const { return horizontalSlider; }
    QLineEdit* edit() const { return lineEdit; }

    static QString shownText(double hz);

public slots:
    void on_lineEdit_editingFinished();
    void on_lineEdit_textChanged(QString arg1);
    void on_horizontalSlider_sliderMoved(int position);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void takeLineEditValue();

    QGridLayout* gridLayout = nullptr;
    QSlider* horizontalSlider = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* closeBtn = nullptr;
};
