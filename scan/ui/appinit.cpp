/*
 * Lets the user drag a widget with the left mouse button when its dynamic property "canMove" is
 * true. One lazily created object is installed as event filter on the whole application, so
 * start() needs an existing QApplication. The press state is kept per process, not per widget, so
 * there is one drag at a time.
 */
#include "appinit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QWidget>
#include <atomic>

namespace {
std::atomic<AppInit*> g_instance{nullptr};
QMutex g_instanceLock;
bool g_pressed = false;
QPoint g_offset;  // global mouse position minus the widget's position at the press
}  // namespace

AppInit::AppInit(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("AppInit"));
}

AppInit* AppInit::Instance()
{
    if (!g_instance.load()) {
        QMutexLocker lock(&g_instanceLock);
        // Checked again under the lock, since another thread may have created the object between
        // the first test and the locking.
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
    QWidget* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->property("canMove").toBool()) return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        g_pressed = true;
        // Widget at (100,50), press at (130,60): the offset is (30,10), and a move to (200,100)
        // puts the widget at (170,90).
        g_offset = e->screenPos().toPoint() - w->pos();
        return true;
    }
    case QEvent::MouseButtonRelease:
        g_pressed = false;
        return true;
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (g_pressed && e->buttons() != Qt::NoButton) {
            w->move(e->screenPos().toPoint() - g_offset);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
