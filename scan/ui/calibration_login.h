#pragma once
// CalibrationLoginForm: the small frameless password dialog in front of the calibration mode. The
// typed text is checked against the salted hash in the settings (calibration_password.h),
// ignoring letter case.
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

class CalibrationLoginForm : public QDialog {
    Q_OBJECT
public:
    explicit CalibrationLoginForm(QWidget* parent = nullptr);
    int result() const { return resultFlag; }

    // Tests and tools: instead of showing the dialog, ask() returns what this gives
    // (the typed text; an empty optional is a closed dialog).
    using Script = std::function<bool(QString* typed)>;
    static void setScript(Script script);
    // Shows the dialog (or runs the script) and checks the password.
    static bool ask(QWidget* parent);

public slots:
    void on_loginButton_clicked();

private:
    QLineEdit* edit = nullptr;
    QPushButton* loginButton = nullptr;
    int resultFlag = 0;
};
