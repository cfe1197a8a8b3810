/*
 * Guards something behind a password, or lets the user choose one if none is stored. unlock() is
 * the entry: it prepares the form, runs it modally and remembers a success, so later calls return
 * at once. The OK button leads to submit(), which closes the form only when the password is
 * accepted or stored; after any failure the form stays open with a message.
 */
#include "loginform.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "settings_password.h"

LoginForm::LoginForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LoginForm"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    prompt = new QLabel(this);
    prompt->setObjectName(QStringLiteral("passwordLabel"));
    password = new QLineEdit(this);
    password->setObjectName(QStringLiteral("passwordLineEdit"));
    password->setEchoMode(QLineEdit::Password);
    repeatLabel = new QLabel(this);
    repeatLabel->setObjectName(QStringLiteral("repeatLabel"));
    repeat = new QLineEdit(this);
    repeat->setObjectName(QStringLiteral("repeatLineEdit"));
    repeat->setEchoMode(QLineEdit::Password);
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("loginMessage"));
    message->setStyleSheet(QStringLiteral("color:rgb(200,0,0)"));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("loginButtonBox"));
    grid->addWidget(prompt, 0, 0);
    grid->addWidget(password, 0, 1);
    grid->addWidget(repeatLabel, 1, 0);
    grid->addWidget(repeat, 1, 1);
    grid->addWidget(message, 2, 0, 1, 2);
    grid->addWidget(buttons, 3, 0, 1, 2);
    // OK goes to submit() and not straight to accept(), otherwise the form would close without a
    // check.
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginForm::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(360);
    retranslate();
}

bool LoginForm::unlock()
{
    if (accepted) return true;
    prepare();
    accepted = exec() == QDialog::Accepted;
    // The form object lives on after closing, so the typed passwords are wiped here, after
    // cancelling as well.
    password->clear();
    repeat->clear();
    return accepted;
}

void LoginForm::prepare()
{
    // Decided anew at each showing, since a password may have been stored since the form was
    // built. It selects the branch in submit(), the visibility of the second field and the prompt,
    // which is why retranslate() follows below.
    creating = !cloudwend::hasSettingsPassword();
    password->clear();
    repeat->clear();
    message->clear();
    repeatLabel->setVisible(creating);
    repeat->setVisible(creating);
    retranslate();
    password->setFocus();
}

void LoginForm::submit()
{
    const QString text = password->text();
    if (creating) {
        // An empty password is refused only when choosing one; in the other mode the check itself
        // decides.
        if (text.isEmpty()) {
            message->setText(tr("密码不能为空"));
            return;
        }
        if (text != repeat->text()) {
            message->setText(tr("两次输入的密码不一致"));
            // Only the repetition is cleared, so the first entry can be kept and confirmed again.
            repeat->clear();
            return;
        }
        QString error;
        // If storing fails, the form is not accepted, so the tabs do not unlock with a password
        // that was never saved.
        if (!cloudwend::storeSettingsPassword(text, &error)) {
            message->setText(tr("密码保存失败") + QStringLiteral(": ") + error);
            return;
        }
        accept();
        return;
    }
    // The number of attempts is not limited here; the user can retry until cancelling.
    if (!cloudwend::verifySettingsPassword(text)) {
        message->setText(tr("密码错误"));
        password->clear();
        return;
    }
    accept();
}

void LoginForm::retranslate()
{
    setWindowTitle(tr("密码"));
    prompt->setText(creating ? tr("新密码") : tr("密码"));
    repeatLabel->setText(tr("确认密码"));
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(tr("确定"));
    if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) cancel->setText(tr("取消"));
}

void LoginForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}
