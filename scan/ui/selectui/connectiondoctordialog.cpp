/*
 * Runs the connection checks on a worker thread and shows the report as text. start() launches the
 * thread, which fills report_; its finished signal brings control back to onChecksDone on the GUI
 * thread, where the report is formatted and copying is enabled. worker_ is set from start() until
 * then and doubles as the running flag, so report_ is not read while the thread may still write
 * it.
 */
#include "selectui/connectiondoctordialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace doc = cloudwend::doctor;

ConnectionDoctorDialog::ConnectionDoctorDialog(const doc::Request& request, QWidget* parent)
    : QDialog(parent), request_(request)
{
    setObjectName(QStringLiteral("ConnectionDoctorDialog"));
    setWindowTitle(tr("连接检查"));
    resize(760, 360);
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("doctorSummary"));
    summary_->setWordWrap(true);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("doctorText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* buttons = new QHBoxLayout;
    copyButton_ = new QPushButton(tr("复制"), this);
    copyButton_->setObjectName(QStringLiteral("doctorCopyBtn"));
    copyButton_->setEnabled(false);
    closeButton_ = new QPushButton(tr("关闭"), this);
    closeButton_->setObjectName(QStringLiteral("doctorCloseBtn"));
    buttons->addStretch(1);
    buttons->addWidget(copyButton_);
    buttons->addWidget(closeButton_);
    layout->addWidget(summary_);
    layout->addWidget(text_, 1);
    layout->addLayout(buttons);
    connect(copyButton_, &QPushButton::clicked, this, &ConnectionDoctorDialog::copyReport);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
}

ConnectionDoctorDialog::~ConnectionDoctorDialog()
{
    // The checks end within seconds on their own; they must not outlive the report they fill.
    if (worker_) worker_->wait();
}

QString ConnectionDoctorDialog::buttonText() { return tr("检查连接"); }

void ConnectionDoctorDialog::start()
{
    // A second call during a run is ignored, so two threads never write report_ at once. Once
    // onChecksDone has cleared worker_, the checks can be started again.
    if (worker_) return;
    const QString target = request_.port.isEmpty() ? tr("所有串口") : request_.port;
    summary_->setText(tr("正在检查 %1 ...").arg(target));
    text_->clear();
    copyButton_->setEnabled(false);
    // The lambda reaches request_ and report_ through this, so the dialog has to stay alive until
    // the thread is done.
    worker_ = QThread::create([this] { report_ = doc::run(request_); });
    connect(worker_, &QThread::finished, this, &ConnectionDoctorDialog::onChecksDone);
    worker_->start();
}

bool ConnectionDoctorDialog::isRunning() const { return worker_ != nullptr; }

QString ConnectionDoctorDialog::reportText() const { return text_->toPlainText(); }

void ConnectionDoctorDialog::onChecksDone()
{
    // finished() is emitted just before the thread really ends, and destroying a QThread that is
    // still running aborts the program, so wait first.
    worker_->wait();
    worker_->deleteLater();
    worker_ = nullptr;
    const QString target = request_.port.isEmpty() ? tr("所有串口") : request_.port;
    // The two-string arg fills %1 and %2 in one pass; the next arg takes the lowest place left,
    // %3.
    summary_->setText(report_.probe.answered
                          ? tr("%1: 雷达已应答 (%2, %3).").arg(target, report_.probe.model).arg(report_.probe.baud)
                          : tr("%1: 没有雷达应答, 原因与解决办法见下.").arg(target));
    text_->setPlainText(doc::formatText(report_));
    copyButton_->setEnabled(true);
    emit checksFinished();
}

void ConnectionDoctorDialog::copyReport()
{
    QApplication::clipboard()->setText(summary_->text() + "\n" + text_->toPlainText());
}
