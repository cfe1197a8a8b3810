// Every dialog the window and the start-up dialog open, rendered off-screen in each skin:
// the text of labels, buttons, inputs and lists, and the check box squares, must stand out
// from their background (a contrast check on the rendered pixels).
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <functional>

#include "mainwindow/mainwindow.h"
#include "selectui/selectui.h"
#include "startup/startup_settings.h"
#include "test_env.h"

namespace {

// Clearly different: black on black is 1, black on the light-blue skin about 1.4; the
// readable pairs of the skins are 4 and more.
constexpr double kMinContrast = 2.5;

double luminance(QRgb c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most frequent colour of the area is its background; the pixel that differs most
// from it is the ink (text, border, check mark).
double inkContrast(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) best = std::max(best, contrast(background, it.key()));
    return best;
}

QString describe(const QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text.left(40));
}

// Checks every visible text-bearing widget of a top-level window; returns the failures.
QStringList unreadable(QWidget* window)
{
    QStringList failures;
    const QImage image = window->grab().toImage();
    const qreal scale = image.width() / qreal(std::max(1, window->width()));
    auto area = [&](const QWidget* w, QRect local) {
        const QPoint at = w->mapTo(window, local.topLeft());
        return QRectF(QPointF(at) * scale, QSizeF(local.size()) * scale).toRect();
    };
    auto check = [&](const QWidget* w, const QRect& r, const QString& what) {
        const double c = inkContrast(image, r);
        if (c < kMinContrast) failures << QStringLiteral("%1 (contrast %2)").arg(what).arg(c, 0, 'f', 2);
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->width() < 4 || w->height() < 4) continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!l->text().trimmed().isEmpty()) check(w, area(w, w->rect()), describe(w));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (!b->text().trimmed().isEmpty()) check(w, area(w, w->rect().adjusted(2, 2, -2, -2)), describe(w));
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                QStyleOptionButton opt;
                opt.initFrom(box);
                const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
                check(w, area(w, square.adjusted(-1, -1, 1, 1)), describe(w) + " check square");
            }
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (!e->text().isEmpty()) check(w, area(w, w->rect().adjusted(2, 2, -2, -2)), "line edit " + e->text());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            if (!c->currentText().isEmpty())
                check(w, area(w, w->rect().adjusted(2, 2, -2, -2)), "combo box " + c->currentText());
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            if (v->model() && v->model()->rowCount(v->rootIndex()) > 0) {
                const QRect first = v->visualRect(v->model()->index(0, 0, v->rootIndex()));
                if (first.isValid())
                    check(v->viewport(), area(v->viewport(), first.intersected(v->viewport()->rect())),
                          QStringLiteral("list %1 first row").arg(v->metaObject()->className()));
            }
        }
    }
    return failures;
}

// With CLOUDWEND_SHOT_DIR set, every checked window is also saved there as a picture, for a
// person to look at (e.g. under xvfb-run with QT_QPA_PLATFORM=xcb).
void keepPicture(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("CLOUDWEND_SHOT_DIR");
    if (dir.isEmpty()) return;
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("_"));
    w->grab().save(dir + QLatin1Char('/') + file + QStringLiteral(".png"));
}

QString g_skin;  // the skin under test, for the pictures' names

// Runs `open` (which shows a modal dialog and waits), checks every modal dialog that comes
// up and answers it with `finish`.
QStringList checkModal(const std::function<void()>& open, const std::function<void(QDialog*)>& finish)
{
    QStringList failures;
    int seen = 0;
    QTimer poll;
    QPointer<QWidget> last;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || d == last || !d->isVisible()) return;
        last = d;
        ++seen;
        QTest::qWait(50);  // let it lay out and paint once
        for (const QString& f : unreadable(d)) failures << d->windowTitle() + ": " + f;
        keepPicture(d, g_skin + QStringLiteral("-") + d->metaObject()->className() + QStringLiteral("-") +
                           QString::number(seen) + QStringLiteral("-") + d->objectName());
        finish(d);
    });
    poll.start(30);
    open();
    poll.stop();
    if (seen == 0) failures << QStringLiteral("no dialog came up");
    return failures;
}

void accept(QDialog* d) { d->accept(); }
void reject(QDialog* d) { d->reject(); }

}  // namespace

class SkinDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { cloudwend::seam::setHandler({}); }

    void windowDialogs_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::newRow("darkblack") << "darkblack";
        QTest::newRow("lightblue") << "lightblue";
    }
    void windowDialogs()
    {
        QFETCH(QString, skin);
        g_skin = QStringLiteral("window-") + skin;
        MainWindow w;
        if (skin == QLatin1String("darkblack"))
            w.onaction_black_triggered();
        else
            w.onaction_blue_triggered();
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QStringList failures;
        failures << checkModal([&] { w.on_actionSave_triggered(); }, reject);
        failures << checkModal([&] { w.on_actionFilterLine_triggered(true); }, reject);
        failures << checkModal([&] { w.Qmeessage(QStringLiteral("A message")); }, accept);
        failures << checkModal([&] { w.qButtonMeessage(QStringLiteral("A question?")); }, reject);
        failures << checkModal([&] { w.mainMesssage(QStringLiteral("Another message")); }, accept);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    void startupDialogAndItsInputBoxes_data() { windowDialogs_data(); }
    void startupDialogAndItsInputBoxes()
    {
        QFETCH(QString, skin);
        g_skin = QStringLiteral("startup-") + skin;
        cloudwend::UiSettings saved = cloudwend::loadUiSettings();
        saved.skin = skin;
        cloudwend::saveUiSettings(saved);
        SelectUI d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(50);
        QStringList failures = unreadable(&d);
        keepPicture(&d, g_skin);
        // The saved skin is the one drawn: the dialog's own background.
        const QImage shot = d.grab().toImage();
        const QRgb background = shot.pixel(shot.width() - 3, shot.height() - 3);
        const QRgb expected = skin == QLatin1String("darkblack") ? qRgb(0, 0, 0) : qRgb(0x0d, 0x22, 0x61);
        if (contrast(background, expected) > 1.1)
            failures << QStringLiteral("background %1 instead of the %2 skin").arg(QColor(background).name(), skin);
        // Switching the skin from the dialog's menu repaints it too.
        const char* other = skin == QLatin1String("darkblack") ? "actionLightBlue" : "actionDarkBlack";
        d.findChild<QAction*>(QLatin1String(other))->trigger();
        QTest::qWait(20);
        const QImage switched = d.grab().toImage();
        const QRgb now = switched.pixel(switched.width() - 3, switched.height() - 3);
        if (contrast(now, expected) < 1.05) failures << QStringLiteral("the skin did not change from the menu");
        d.findChild<QAction*>(QLatin1String(skin == QLatin1String("darkblack") ? "actionDarkBlack" : "actionLightBlue"))
            ->trigger();
        // The user-entry boxes: model, baud rate, intensity.
        failures << checkModal([&] { d.on_modelcomboBox_rightClicked(); }, accept);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }
};

CLOUDWEND_UI_TEST_MAIN(SkinDialogsTest)
#include "test_skin_dialogs.moc"
