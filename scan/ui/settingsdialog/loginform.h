#pragma once
// LoginForm: the small frameless password form in front of the settings dialog's locked tabs
// and of the calibration mode. The typed text is checked against a salted hash in the settings
// store (settings_password.h), ignoring letter case: a match accepts the form, anything else
// rejects it. When no password has been set yet, the form asks for a new one twice and
// stores its hash as the settings password.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class LoginForm : public QDialog {
    Q_OBJECT
public:
    // Which password the form checks.
    enum class Lock {
        Settings,     // the settings password
        Calibration,  // the calibration password when one is stored, else the settings password
    };
    explicit LoginForm(QWidget* parent = nullptr, Lock lock = Lock::Settings);

    // True when the password was accepted once; otherwise shows the form modally and
    // returns whether it was accepted now.
    bool unlock();
    bool isAccepted() const { return accepted; }
    // True while the form asks for a new password (none stored yet).
    bool isCreating() const { return creating; }
    // A wrong password is said in the form, which stays open for another try (Escape
    // cancels); otherwise a wrong password closes the form unaccepted.
    void setKeepsOpenOnWrongPassword(bool keep) { keepOpen = keep; }
    // 1 after an accepted password, 0 otherwise.
    int resultFlag() const { return flag; }

public slots:
    void on_loginButton_clicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void prepare();
    void retranslate();
    QString expectedRecord() const;

    Lock lock;
    QLabel* prompt = nullptr;
    QLineEdit* password = nullptr;
    QLabel* repeatLabel = nullptr;
    QLineEdit* repeat = nullptr;
    QLabel* message = nullptr;
    QLabel* intro = nullptr;
    bool keepOpen = false;
    QPushButton* loginButton = nullptr;
    bool accepted = false;
    bool creating = false;
    int flag = 0;
};
