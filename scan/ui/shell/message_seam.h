#pragma once
// The one place message boxes, input boxes and file dialogs are shown. A test installs a
// handler: every request then goes to the handler instead of the screen, so a test can
// answer questions and record the texts a user would have read.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace cloudwend {
namespace seam {

enum class Kind { Message, OpenFile, SaveFile, Directory, Item, Integer, Decimal };

struct Request {
    Kind kind = Kind::Message;
    QString title;
    QString text;         // message text, or the input box label
    QString informative;  // message boxes: informative text
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList items;    // Item: the choices; file dialogs: {directory, filter}
    int value = 0;        // Integer: initial value
    double number = 0;    // Decimal: initial value
};

struct Reply {
    QMessageBox::StandardButton button = QMessageBox::NoButton;  // Message
    QString text;   // Item: the choice; file dialogs: the path (empty = cancelled)
    int value = 0;  // Integer
    double number = 0;  // Decimal
    bool ok = false;  // Item / Integer / Decimal: false = cancelled
};

using Handler = std::function<Reply(const Request&)>;

// Tests only: an empty handler restores the real dialogs.
void setHandler(Handler handler);
bool hasHandler();

// Runs a prepared message box (box.exec()) or asks the handler; returns the button.
QMessageBox::StandardButton exec(QMessageBox& box);
// A message box built here: icon, title, text, buttons.
QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// *selectedFilter (when given) receives the filter the user chose; a scripted answer
// leaves it at the first filter.
QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter = nullptr);
QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir);

// QInputDialog::getItem / getInt / getDouble through the handler.
QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
             bool editable, bool* ok);
int integer(QWidget* parent, const QString& title, const QString& label, int value, int min, int max, int step,
            bool* ok);
double decimal(QWidget* parent, const QString& title, const QString& label, double value, double min, double max,
               int decimals, bool* ok);

}  // namespace seam
}  // namespace cloudwend
