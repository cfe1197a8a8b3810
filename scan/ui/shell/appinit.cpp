#include "shell/appinit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <atomic>

namespace {
std::atomic<AppInit*> g_instance{nullptr};
QMutex g_instanceLock;
// The widget a left press was stored for (null: no drag under way) and the global mouse
// position minus its position at that press. A move only drags the widget its own press
// was stored for: a stale or foreign offset would throw the window to a far corner.
QPointer<QWidget> g_pressedWidget;
QPoint g_offset;
}  // namespace

AppInit::AppInit(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("AppInit"));
}

AppInit* AppInit::Instance()
{
    if (!g_instance.load()) {
        QMutexLocker lock(&g_instanceLock);
        if (!g_instance.load()) g_instance.store(new AppInit);
    }
    return g_instance.load();
}

void AppInit::start()
{
    qApp->installEventFilter(this);
}

bool AppInit::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return QObject::eventFilter(watched, event);
    QWidget* w = qobject_cast<QWidget*>(watched);
    if (!w) return QObject::eventFilter(watched, event);
    const bool canMove = w->property("canMove").toBool();
    auto* e = static_cast<QMouseEvent*>(event);

    switch (type) {
    case QEvent::MouseButtonPress:
        // Any press ends an earlier drag whose release went elsewhere (a pop-up, another window).
        g_pressedWidget.clear();
        if (!canMove || e->button() != Qt::LeftButton) break;
        g_pressedWidget = w;
        g_offset = e->screenPos().toPoint() - w->pos();
        return true;
    case QEvent::MouseButtonRelease:
        g_pressedWidget.clear();
        if (canMove) return true;
        break;
    case QEvent::MouseMove:
        if (canMove && g_pressedWidget == w && (e->buttons() & Qt::LeftButton)) {
            w->move(e->screenPos().toPoint() - g_offset);
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
