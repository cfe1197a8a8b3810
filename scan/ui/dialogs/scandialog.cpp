/*
 * A frameless window with one centred line of text above a progress bar, driven from outside
 * through setText and setProgress. It starts with the connecting message and a busy bar, and holds
 * no connection logic of its own.
 */
#include "dialogs/scandialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

ScanDialog::ScanDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Connecting"));
    resize(345, 76);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));

    gridLayout_ = new QGridLayout(this);
    gridLayout_->setObjectName(QStringLiteral("gridLayout"));
    verticalLayout_ = new QVBoxLayout();
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setAlignment(Qt::AlignCenter);
    verticalLayout_->addWidget(label_);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // Equal minimum and maximum of 0 make Qt draw the moving busy bar instead of a percentage.
    progressBar_->setRange(0, 0);
    progressBar_->setValue(0);
    verticalLayout_->addWidget(progressBar_);
    gridLayout_->addLayout(verticalLayout_, 0, 0);

    retranslateUi();
}

void ScanDialog::setText(const QString& text)
{
    label_->setText(text);
}

QString ScanDialog::text() const
{
    return label_->text();
}

void ScanDialog::setProgress(int maximum, int value)
{
    // The maximum goes first because QProgressBar ignores a value outside its current range: going
    // from 0..10 to 50 of 100, the 50 would be dropped if it were set before the new maximum.
    progressBar_->setMaximum(maximum);
    progressBar_->setValue(value);
}

void ScanDialog::retranslateUi()
{
    setWindowTitle(tr("Dialog"));
    // Also runs on a language change, where it replaces a text given through setText with the
    // standard message.
    label_->setText(tr("正在连接雷达 ......"));
}

void ScanDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QDialog::changeEvent(event);
}
