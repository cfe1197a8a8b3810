/*
 * Builds the About text and shows it in a modal message box with an extra button for the client
 * update. The box only reports whether that button was chosen; starting the update is left to the
 * caller. Domain and version come from the application identity, which therefore has to be set
 * beforehand.
 */
#include "dialogs/aboutdialog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "shell/message_seam.h"

namespace cloudwend {

QString aboutText(const QString& model)
{
    const QString domain = QCoreApplication::organizationDomain();
    QString text = QCoreApplication::translate("AboutBox", "Cloudwend: viewer and service tool for 2-D lidars, by the "
                                                           "Cloudwend developers");
    text += QStringLiteral("<br>") + QCoreApplication::translate("AboutBox", "E-mail: support@%1").arg(domain);
    text += QStringLiteral("<br>") + QCoreApplication::translate("AboutBox", "Web: https://%1/cloudwend").arg(domain);
    text += QStringLiteral("<br>") +
            QCoreApplication::translate("AboutBox", "Updates and release notes: https://%1/cloudwend/releases").arg(domain);
    text += QStringLiteral("<br>") + QStringLiteral("Software Version: %1").arg(QCoreApplication::applicationVersion());
    text += QStringLiteral("<br>") + QStringLiteral("SDK Version: %1").arg(QString::fromLatin1(kSdkVersion));
    // The text is shown as rich text, so the model name is escaped: "A<B" becomes "A&lt;B" instead
    // of opening a tag.
    text += QStringLiteral("<br> Model: ") + model.toHtmlEscaped();
    return text;
}

bool showAboutBox(QWidget* parent, const QString& model, const QString& updateText)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("about"), aboutText(model), QMessageBox::Ok, parent,
                    Qt::WindowFlags(0x803));
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setTextFormat(Qt::RichText);
    box.setModal(true);
    box.setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    QPushButton* update =
        box.addButton(updateText, QMessageBox::ActionRole);
    update->setObjectName(QStringLiteral("aboutUpdateButton"));
    seam::exec(box);
    // Compares with the pointer from addButton, so the result does not depend on the label's
    // language. Ok gives false.
    return box.clickedButton() == update;
}

}  // namespace cloudwend
