/*
 * Each dialog function here first asks whether a handler is installed. If so, it packs its
 * arguments into a Request, calls the handler and unpacks the matching field of the Reply;
 * otherwise it opens the Qt dialog. The handler lives in one process-wide slot without a lock, so
 * setting it and showing dialogs must not overlap on different threads.
 */
#include "shell/message_seam.h"

#include <QFileDialog>
#include <QPushButton>
#include <QInputDialog>

namespace cloudwend {
namespace seam {

namespace {
// The function-local static is built on first use, so a handler can be set even during static
// initialisation of another source file.
Handler& handlerSlot()
{
    static Handler h;
    return h;
}
}  // namespace

void setHandler(Handler handler)
{
    handlerSlot() = std::move(handler);
}

bool hasHandler()
{
    return static_cast<bool>(handlerSlot());
}

// With a handler the box is never shown; its properties are read and the reply's button is
// returned without checking that the box offers it.
QMessageBox::StandardButton exec(QMessageBox& box)
{
    if (!hasHandler()) return static_cast<QMessageBox::StandardButton>(box.exec());
    Request r;
    r.kind = Kind::Message;
    r.title = box.windowTitle();
    r.text = box.text();
    r.informative = box.informativeText();
    r.buttons = box.standardButtons();
    // No default button, or one that is not a standard button, is reported as NoButton.
    r.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
    return handlerSlot()(r).button;
}

QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    return exec(box);
}

// Calls the slot unchecked, so callers must test hasHandler() first: an empty std::function throws
// std::bad_function_call.
static QString askPath(Kind kind, const QString& caption, const QString& dir, const QString& filter)
{
    Request r;
    r.kind = kind;
    r.title = caption;
    r.items = QStringList{dir, filter};
    return handlerSlot()(r).text;
}

QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (hasHandler()) return askPath(Kind::OpenFile, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                     QString* selectedFilter)
{
    // Set before the branch so both paths start from the first filter: "A (*.a);;B (*.b)" gives "A
    // (*.a)". The Qt dialog also takes it as the filter selected at opening.
    if (selectedFilter) *selectedFilter = filter.section(QStringLiteral(";;"), 0, 0);
    if (hasHandler()) return askPath(Kind::SaveFile, caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString existingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    if (hasHandler()) return askPath(Kind::Directory, caption, dir, QString());
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

// An input box's request to the handler.
static Reply askInput(Kind kind, const QString& title, const QString& label, Request r)
{
    r.kind = kind;
    r.title = title;
    r.text = label;
    return handlerSlot()(r);
}

// The handler sees the choices and the current index but not the editable flag, and its text is
// not checked against the list. A cancelled reply gives an empty string.
QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
             bool editable, bool* ok)
{
    if (!hasHandler()) return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
    Request r;
    r.items = items;
    r.value = current;
    const Reply reply = askInput(Kind::Item, title, label, r);
    if (ok) *ok = reply.ok;
    return reply.ok ? reply.text : QString();
}

int integer(QWidget* parent, const QString& title, const QString& label, int value, int min, int max, int step,
            bool* ok)
{
    if (!hasHandler()) return QInputDialog::getInt(parent, title, label, value, min, max, step, ok);
    Request r;
    r.value = value;
    const Reply reply = askInput(Kind::Integer, title, label, r);
    if (ok) *ok = reply.ok;
    // The handler is not told the limits, so its answer is clamped here: 15 with a range of 0 to
    // 10 returns 10. Cancelling returns the initial value unclamped.
    return reply.ok ? qBound(min, reply.value, max) : value;
}

double decimal(QWidget* parent, const QString& title, const QString& label, double value, double min, double max,
               int decimals, bool* ok)
{
    if (!hasHandler()) return QInputDialog::getDouble(parent, title, label, value, min, max, decimals, ok);
    Request r;
    r.number = value;
    const Reply reply = askInput(Kind::Decimal, title, label, r);
    if (ok) *ok = reply.ok;
    // Clamped to the range like integer(), but not rounded to the given number of decimals.
    return reply.ok ? qBound(min, reply.number, max) : value;
}

}  // namespace seam
}  // namespace cloudwend
