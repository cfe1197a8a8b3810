/*
 * Runs a modal password prompt that either checks the typed text against a stored record or, when
 * that record is empty, takes a new password typed twice and stores it. Every showing through
 * unlock() first resets the form, which decides between the two modes and sets the rows and height
 * to suit. The button handler then validates the text, sets the result flag and closes the form or
 * leaves it open with a message. unlock() combines the dialog result with that flag and remembers
 * a success, so later calls return at once without a prompt.
 */
#include "settingsdialog/loginform.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "shell/fusion_style.h"
#include "shell/settings_password.h"

namespace {
constexpr int kWidth = 287;
constexpr int kHeight = 95;
// Asking for a new password adds the repeat row and the message line.
constexpr int kCreatingHeight = 200;
// A wrong password's line.
constexpr int kWrongHeight = 120;
}  // namespace

LoginForm::LoginForm(QWidget* parent, Lock lockKind)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), lock(lockKind)
{
    setObjectName(QStringLiteral("LoginForm"));
    setModal(true);
    QFile qss(QStringLiteral(":/styles/default.qss"));
    if (qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(qss.readAll()));
    setPalette(QPalette(QColor(QStringLiteral("#EAF7FF"))));
    if (QApplication::style()->objectName() != QLatin1String("fusion")) QApplication::setStyle(QStringLiteral("Fusion"));
    setStyle(sharedFusionStyle());

    prompt = new QLabel(this);
    prompt->setObjectName(QStringLiteral("passwordLabel"));
    prompt->setStyleSheet(QStringLiteral("color: black; border: none;"));
    password = new QLineEdit(this);
    password->setObjectName(QStringLiteral("passwordLineEdit"));
    password->setEchoMode(QLineEdit::Password);
    password->setMinimumHeight(25);
    password->setStyleSheet(QStringLiteral("color: white; background-color: black;"));
    repeatLabel = new QLabel(this);
    repeatLabel->setObjectName(QStringLiteral("repeatLabel"));
    repeatLabel->setStyleSheet(prompt->styleSheet());
    repeat = new QLineEdit(this);
    repeat->setObjectName(QStringLiteral("repeatLineEdit"));
    repeat->setEchoMode(QLineEdit::Password);
    repeat->setMinimumHeight(25);
    repeat->setStyleSheet(password->styleSheet());
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("loginMessage"));
    message->setStyleSheet(QStringLiteral("color: rgb(200,0,0); border: none;"));
    intro = new QLabel(this);
    intro->setObjectName(QStringLiteral("loginIntro"));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color: black; border: none;"));
    loginButton = new QPushButton(this);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setMinimumHeight(25);
    // Enter in a password field then presses this button.
    loginButton->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(intro, 0, 0, 1, 2);
    grid->addWidget(prompt, 1, 0);
    grid->addWidget(password, 1, 1);
    grid->addWidget(repeatLabel, 2, 0);
    grid->addWidget(repeat, 2, 1);
    grid->addWidget(message, 3, 0, 1, 2);
    grid->addWidget(loginButton, 4, 0, 1, 2);
    // Binds on_loginButton_clicked() through the object name "loginButton", so the call must
    // follow the naming of the button, and renaming either side breaks the connection without a
    // compile error.
    QMetaObject::connectSlotsByName(this);
    // Run here as well as in unlock(), so that the texts, the size and isCreating() are right
    // before the form is first shown.
    prepare();
}

QString LoginForm::expectedRecord() const
{
    return lock == Lock::Calibration ? cloudwend::calibrationPasswordRecord() : cloudwend::storedPasswordRecord();
}

bool LoginForm::unlock()
{
    if (accepted) return true;
    prepare();
    // Both conditions are needed: prepare() has set the flag to 0, and the button handler alone
    // raises it, so closing the dialog as accepted by another route does not unlock.
    accepted = exec() == QDialog::Accepted && flag == 1;
    // Wiped on every outcome, including Escape, so that no typed password stays in the hidden
    // form.
    password->clear();
    repeat->clear();
    return accepted;
}

// The record is read again on each showing, so a password stored since the last one switches the
// form from creating (200 high) to checking (95 high). The message line starts hidden when
// checking and appears after a wrong try.
void LoginForm::prepare()
{
    creating = expectedRecord().isEmpty();
    flag = 0;
    password->clear();
    repeat->clear();
    message->clear();
    repeatLabel->setVisible(creating);
    repeat->setVisible(creating);
    message->setVisible(creating);
    intro->setVisible(creating);
    setFixedSize(kWidth, creating ? kCreatingHeight : kHeight);
    retranslate();
    password->setFocus();
}

void LoginForm::on_loginButton_clicked()
{
    const QString text = password->text();
    // The checks run from empty to blank to mismatch, and the first failure is reported. Each one
    // returns with the flag still 0 and the form open. A mismatch clears the second field and
    // keeps the first, so just the repeat has to be typed again.
    if (creating) {
        if (text.isEmpty()) {
            message->setText(tr("密码不能为空"));
            return;
        }
        if (!cloudwend::isAcceptableSettingsPassword(text)) {
            message->setText(tr("密码不能只由空格组成"));
            return;
        }
        if (text != repeat->text()) {
            message->setText(tr("两次输入的密码不一致"));
            repeat->clear();
            return;
        }
        QString error;
        if (!cloudwend::storeSettingsPassword(text, &error)) {
            message->setText(tr("密码保存失败") + QStringLiteral(": ") + error);
            return;
        }
        password->clear();
        repeat->clear();
        flag = 1;
        accept();
        return;
    }
    const bool ok = cloudwend::checkSettingsPassword(text, expectedRecord());
    // Cleared before the outcome is handled, so a further try starts with an empty field.
    password->clear();
    flag = ok ? 1 : 0;
    if (ok) {
        accept();
    } else if (keepOpen) {
        message->setText(tr("密码错误, 请重试 (Esc 取消)"));
        message->setVisible(true);
        // The message row was hidden and not counted in the checking height, so the fixed size
        // grows from 95 to 120 to make room for it.
        setFixedSize(kWidth, kWrongHeight);
        password->setFocus();
    } else {
        reject();
    }
}

// A message already on display is not translated again; it keeps its language until the next one
// replaces it.
void LoginForm::retranslate()
{
    setWindowTitle(QStringLiteral("Form"));
    prompt->setText(tr("Password:"));
    repeatLabel->setText(tr("确认密码"));
    intro->setText(tr("尚未设置密码: 在这里输入的密码将成为新的设置密码, 请输入两次。"));
    loginButton->setText(tr("Login"));
}

void LoginForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}
