// The drag filter and the combo box that reports clicks.
#include <QAbstractItemView>
#include <QSignalSpy>
#include <QtTest>

#include "shell/appinit.h"
#include "selectui/qcomcheckbox.h"

namespace {

// Counts the mouse events that reach it.
class Probe : public QWidget {
public:
    int presses = 0, releases = 0, moves = 0;
    Probe() { setMouseTracking(true); }  // moves without a button are delivered too

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

void send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

class WindowHelpersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(AppInit::Instance(), AppInit::Instance());
        AppInit::Instance()->start();
    }

    void leftPressThenMoveDragsTheWindow()
    {
        Probe w;
        w.setProperty("canMove", true);
        w.setGeometry(100, 100, 200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint start = w.pos();
        send(&w, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(w.presses, 0);  // consumed by the filter
        // The window moves by the mouse's travel: press at global p, move to p + (30, 20).
        const QPoint global = w.mapToGlobal(QPoint(10, 10)) + QPoint(30, 20);
        QMouseEvent move(QEvent::MouseMove, QPoint(40, 30), global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QCOMPARE(w.pos(), start + QPoint(30, 20));
        QCOMPARE(w.moves, 0);
        send(&w, QEvent::MouseButtonRelease, QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(w.releases, 0);
    }

    void whatPassesThrough()
    {
        Probe w;
        w.setProperty("canMove", true);
        send(&w, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(w.releases, 0);  // consumed even without a press
        send(&w, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        QCOMPARE(w.presses, 1);   // right press reaches the widget
        const QPoint before = w.pos();
        send(&w, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w.moves, 1);     // no button held: not a drag
        QCOMPARE(w.pos(), before);

        Probe plain;  // no property: never touched
        send(&plain, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        send(&plain, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton, Qt::LeftButton);
        send(&plain, QEvent::MouseButtonRelease, QPoint(50, 50), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(plain.presses, 1);
        QCOMPARE(plain.moves, 1);
        QCOMPARE(plain.releases, 1);
    }

    // A drag only moves the window its own press was stored for: a press whose release went
    // to a pop-up, or a press on another window, must not throw this one to a far corner.
    void aMoveWithoutItsOwnPressDoesNotMoveTheWindow()
    {
        Probe first, second, popup;
        for (Probe* w : {&first, &second}) w->setProperty("canMove", true);
        first.setGeometry(400, 300, 200, 100);
        second.setGeometry(500, 400, 200, 100);
        for (Probe* w : {&first, &second, &popup}) w->show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        const QPoint firstAt = first.pos(), secondAt = second.pos();

        send(&first, QEvent::MouseButtonPress, QPoint(150, 50), Qt::LeftButton, Qt::LeftButton);
        send(&popup, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);  // release elsewhere
        send(&second, QEvent::MouseMove, QPoint(12, 12), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(second.pos(), secondAt);
        QCOMPARE(first.pos(), firstAt);

        // A press on another window, then the move over this one: still no jump.
        send(&first, QEvent::MouseButtonPress, QPoint(150, 50), Qt::LeftButton, Qt::LeftButton);
        send(&second, QEvent::MouseMove, QPoint(12, 12), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(second.pos(), secondAt);
        send(&first, QEvent::MouseButtonRelease, QPoint(150, 50), Qt::LeftButton, Qt::NoButton);

        // After a release, a move with the button held (its press went to a pop-up) is no drag.
        send(&first, QEvent::MouseMove, QPoint(3, 3), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(first.pos(), firstAt);
    }

    void comboReportsClicks()
    {
        QComCheckBox box;
        box.addItems({"a", "b"});
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QSignalSpy left(&box, &QComCheckBox::clicked);
        QSignalSpy right(&box, &QComCheckBox::rightClicked);
        QTest::mousePress(&box, Qt::RightButton);
        QCOMPARE(right.count(), 1);
        QCOMPARE(left.count(), 0);
        QTest::mouseRelease(&box, Qt::RightButton);
        QTest::mousePress(&box, Qt::LeftButton);
        QCOMPARE(left.count(), 1);
        QTRY_VERIFY(box.view()->isVisible());  // the ordinary handling still opens the popup
        box.hidePopup();
    }
};

QTEST_MAIN(WindowHelpersTest)
#include "test_window_helpers.moc"
