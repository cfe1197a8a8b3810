/*
 * Asks for the calibration password and reports whether it was right. ask() is the entry: it takes
 * the text either from an installed script or from a modal form, and both ways end in the same
 * check against the settings. The form allows one attempt, since a wrong password closes it just
 * as cancelling does.
 */
#include "calibration_login.h"
#include "fusion_style.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "calibration_password.h"

namespace {
// While this is empty, ask() shows the real dialog; setting an empty script brings the dialog
// back.
CalibrationLoginForm::Script g_script;
}

CalibrationLoginForm::CalibrationLoginForm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("CalibrationLoginForm"));
    setWindowTitle(QStringLiteral("Form"));
    setFixedSize(287, 95);
    setModal(true);
    QFile qss(QStringLiteral(":/qss/default.qss"));
    if (qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(qss.readAll()));
    setPalette(QPalette(QColor(QStringLiteral("#EAF7FF"))));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setStyle(sharedFusionStyle());

    auto* label = new QLabel(tr("Password:"), this);
    label->setStyleSheet(QStringLiteral("color: black; border: none;"));
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("passwordEdit"));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumHeight(25);
    edit->setStyleSheet(QStringLiteral("color: white; background-color: black;"));
    loginButton = new QPushButton(tr("Login"), this);
    loginButton->setObjectName(QStringLiteral("loginButton"));
    loginButton->setMinimumHeight(25);
    loginButton->setDefault(true);

    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(loginButton);
    // Connects on_loginButton_clicked through the object name "loginButton", so the name, the slot
    // and this call after the button's creation belong together.
    QMetaObject::connectSlotsByName(this);
}

void CalibrationLoginForm::on_loginButton_clicked()
{
    QSettings settings;
    const bool ok = cloudwend::verifyCalibrationPassword(settings, edit->text());
    // The typed text is wiped before the form closes, whatever the outcome.
    edit->clear();
    resultFlag = ok ? 1 : 0;
    if (ok)
        accept();
    else
        reject();
}

void CalibrationLoginForm::setScript(Script script) { g_script = std::move(script); }

bool CalibrationLoginForm::ask(QWidget* parent)
{
    if (g_script) {
        QString typed;
        // False from the script stands for a closed dialog, and no password is checked.
        if (!g_script(&typed)) return false;
        QSettings settings;
        return cloudwend::verifyCalibrationPassword(settings, typed);
    }
    CalibrationLoginForm form(parent);
    // result() is this class's own flag and hides QDialog::result(); it is 1 only after a
    // successful check.
    return form.exec() == QDialog::Accepted && form.result() == 1;
}
