#pragma once
// The password form in front of the locked tabs of the settings dialog. The password is
// checked against the salted hash in the settings store (settings_password.h), ignoring
// letter case. When no password has been set yet, the form asks for a new one twice and
// stores its hash. Once accepted, the form remembers it for the life of the dialog.
#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class LoginForm : public QDialog {
    Q_OBJECT
public:
    explicit LoginForm(QWidget* parent = nullptr);

    // True when the password was accepted once; otherwise shows the form modally and
    // returns whether it was accepted now.
    bool unlock();
    bool isAccepted() const { return accepted; }
    // True while the form asks for a new password (none stored yet).
    bool isCreating() const { return creating; }

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void submit();

private:
    void prepare();
    void retranslate();

    QLabel* prompt = nullptr;
    QLineEdit* password = nullptr;
    QLabel* repeatLabel = nullptr;
    QLineEdit* repeat = nullptr;
    QLabel* message = nullptr;
    QDialogButtonBox* buttons = nullptr;
    bool accepted = false;
    bool creating = false;
};
