/*
 * Composes the apology for a crashed run and shows it in a modal box.
 */
#include "dialogs/crash_report.h"

#include <QMessageBox>
#include <QObject>

#include "shell/message_seam.h"

namespace cloudwend {

QString crashReportText(const QString& codeHex, const QString& addressHex)
{
    // The FONT tag opens in the first piece and closes in the second, so translations of both must
    // keep their tags.
    return QObject::tr("<FONT size=4><div><b>对于发生的错误，表示诚挚的歉意</b><br/></div>") +
           QObject::tr("<div>错误代码：%1</div><div>错误地址：%2</div></FONT>").arg(codeHex, addressHex);
}

void showCrashReport(const QString& codeHex, const QString& addressHex)
{
    QMessageBox box(QMessageBox::Critical, QObject::tr("程式崩溃"), crashReportText(codeHex, addressHex),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("crashReportBox"));
    box.setModal(true);
    seam::exec(box);
}

}  // namespace cloudwend
