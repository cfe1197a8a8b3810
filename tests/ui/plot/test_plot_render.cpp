// The scan plot rendered off-screen: where points land, what colour they get, where the baseline
// goes. Expected positions are worked out from the plot circle (centre and radius of the view),
// never from the plot's own transform.
#include "plot/plot.h"
#include "plot/polar_data.h"

#include <QLabel>
#include <QtTest>
#include <cmath>

namespace {
// Draws the scan plot in a 600 by 600 window and reads back single pixels to check positions and
// colours. Before each test or data row init() builds a new plot and takes its centre and radius
// from view(); expected() uses these to turn an angle and a distance into a pixel. Most tests fill
// two lists with makeRevolution(), hand them over with updata() and look at the picture from
// render(). cleanup() drops the plot, so a mirrored view or an intensity range never reaches the
// next case.
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr int kCount = 3600;
const QColor kBackground(13, 34, 97);

QPointF polarPoint(double azimuthDeg, double distance) { return QPointF(azimuthDeg * kDeg, distance); }

// A revolution of 3600 points split into equal runs, one run per (azimuth, distance, intensity).
struct Run {
    double azimuth;
    double distance;
    double intensity;
};
// Both lists get kCount entries. The run index multiplies before it divides, so it stays below
// runs.size(): with two runs, point 1799 gives 3598 / 3600 = 0 and point 1800 gives 1. runs must
// not be empty, as its first element is read at once.
void makeRevolution(const QVector<Run>& runs, QVector<QPointF>& points, QVector<QPointF>& intensities)
{
    points.clear();
    intensities.clear();
    for (int i = 0; i < kCount; ++i) {
        const Run& run = runs[i * runs.size() / kCount];
        points.append(polarPoint(run.azimuth, run.distance));
        intensities.append(QPointF(run.azimuth * kDeg, run.intensity));
    }
}
}  // namespace

class PlotRenderTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Plot> plot;
    QPointF centre;
    double radius = 0;

    QImage render()
    {
        // Replotting first brings data set since the last drawing into the grab. RGB32 carries no
        // alpha, so a pixel can equal an opaque expected colour.
        plot->replot();
        return plot->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Screen position of a polar value, worked out by hand: 0 at the top, clockwise.
    QPoint expected(double azimuthDeg, double distance) const
    {
        // Distance 32000 lies on the outer circle. With a radius of 240, distance 16000 gives r =
        // 120: 90 degrees lands 120 px right of the centre, 180 degrees 120 px below it. The
        // cosine is subtracted because screen y grows downwards.
        const double r = radius * distance / 32000.0;
        return QPoint(int(std::lround(centre.x() + r * std::sin(azimuthDeg * kDeg))),
                      int(std::lround(centre.y() - r * std::cos(azimuthDeg * kDeg))));
    }
    static QColor at(const QImage& image, const QPoint& p) { return image.pixelColor(p); }

private slots:
    void init()
    {
        plot = std::make_unique<Plot>(kCount);
        plot->resize(600, 600);
        plot->show();
        QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
        // Read only after the window is exposed, when the canvas has its final size; an earlier
        // centre and radius could differ from what is drawn.
        const PolarView v = plot->view();
        centre = v.pole;
        radius = v.radius;
        QVERIFY(radius > 100);
        // The inspection ray points somewhere the tests do not look.
    }
    void cleanup() { plot.reset(); }

    void background_isDarkBlue()
    {
        const QImage image = render();
        QCOMPARE(at(image, QPoint(2, 2)), kBackground);
    }

    void points_runClockwiseFromTheTop()
    {
        QVector<QPointF> points, intensities;
        makeRevolution({{90, 16000, 0}, {180, 16000, 0}}, points, intensities);
        plot->updata(points, intensities, 45 * kDeg, 8000, 0, false);
        const QImage image = render();
        const QPoint right = expected(90, 16000);
        const QPoint below = expected(180, 16000);
        // Distance 16000 is half the radius, so the view radius has to exceed 200 px here. One
        // pixel of slack covers the rounding of a fractional centre.
        QVERIFY(right.x() > centre.x() + 100 && std::abs(right.y() - centre.y()) <= 1);
        QVERIFY(below.y() > centre.y() + 100 && std::abs(below.x() - centre.x()) <= 1);
        QCOMPARE(at(image, right), QColor(Qt::white));
        QCOMPARE(at(image, below), QColor(Qt::white));
        // Nothing at the mirrored spots.
        QVERIFY(at(image, expected(270, 16000)) != QColor(Qt::white));
        QVERIFY(at(image, expected(0, 16000)) != QColor(Qt::white));
    }

    void intensityColours_data()
    {
        QTest::addColumn<double>("intensity");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("minimum is red") << 0.0 << QColor(255, 0, 0);
        QTest::newRow("maximum is magenta") << 200.0 << QColor(255, 0, 255);
        // The expected colours follow the hue circle from 0 (red) to 300 (magenta): 100 of 200 is
        // hue 150, which is (0, 255, 127).
        QTest::newRow("halfway is green-cyan") << 100.0 << QColor(0, 255, 127);
        QTest::newRow("below the range clamps to red") << -50.0 << QColor(255, 0, 0);
    }
    void intensityColours()
    {
        QFETCH(double, intensity);
        QFETCH(QColor, colour);
        QVector<QPointF> points, intensities;
        // The first run carries a non-zero intensity so colouring starts with point 0.
        makeRevolution({{90, 16000, 1}, {200, 20000, intensity}}, points, intensities);
        plot->setIntensityRange(0, 200);
        plot->updata(points, intensities, 45 * kDeg, 8000, intensity, true);
        const QImage image = render();
        QCOMPARE(at(image, expected(200, 20000)), colour);
    }

    void withoutIntensities_squaresAreWhite()
    {
        QVector<QPointF> points, intensities;
        // An intensity of 150 lies well inside the range set below, so white can only come from
        // the has_intensity flag being false.
        makeRevolution({{200, 20000, 150}}, points, intensities);
        plot->setIntensityRange(0, 200);
        plot->updata(points, intensities, 45 * kDeg, 8000, 0, /*has_intensity=*/false);
        QCOMPARE(at(render(), expected(200, 20000)), QColor(Qt::white));
    }

    void onlyTheFirst3600PointsAreDrawn()
    {
        QVector<QPointF> points, intensities;
        makeRevolution({{90, 16000, 0}}, points, intensities);
        // Makes 4000 points, the extra 400 at an angle of their own, so a single one drawn past
        // the limit would show up at 270 degrees.
        for (int i = 0; i < 400; ++i) points.append(polarPoint(270, 16000));
        plot->updata(points, intensities, 45 * kDeg, 8000, 0, false);
        const QImage image = render();
        QCOMPARE(at(image, expected(90, 16000)), QColor(Qt::white));
        QVERIFY(at(image, expected(270, 16000)) != QColor(Qt::white));
    }

    void baseline_data()
    {
        QTest::addColumn<double>("hight");
        QTest::addColumn<int>("side");  // +1 below the centre, -1 above
        QTest::newRow("positive: across the 0 degree side") << 6000.0 << -1;
        QTest::newRow("negative: across the 180 degree side") << -6000.0 << 1;
    }
    void baseline()
    {
        QFETCH(double, hight);
        QFETCH(int, side);
        plot->baseLine(hight);
        const QImage image = render();
        // With a radius of 240, a value of 6000 lies 240 * 6000 / 32000 = 45 px from the centre;
        // the sign only picks the side.
        const double d = radius * std::fabs(hight) / 32000.0;
        auto redNear = [&](double y) {
            // Between the line's symbols, within the 2 px pen.
            for (int dy = -2; dy <= 2; ++dy)
                if (at(image, QPoint(int(centre.x() + 40), int(std::lround(y)) + dy)) == QColor(Qt::red))
                    return true;
            return false;
        };
        QVERIFY(redNear(centre.y() + side * d));
        QVERIFY(!redNear(centre.y() - side * d));
    }

    void mirror_drawsNinetyOnTheLeft()
    {
        QVector<QPointF> points, intensities;
        makeRevolution({{90, 16000, 0}}, points, intensities);
        plot->updata(points, intensities, 45 * kDeg, 8000, 0, false);
        // Called after updata(), so the points already handed over must move as well.
        plot->mirror();
        const QImage image = render();
        QCOMPARE(at(image, expected(270, 16000)), QColor(Qt::white));
        QVERIFY(at(image, expected(90, 16000)) != QColor(Qt::white));
    }

    // The azimuth scale labels 0 at the front, clockwise (the default) as well as mirrored;
    // 360, on the same spot, is not drawn over it.
    void zeroLabelInBothDirections()
    {
        auto labelInk = [&](const QImage& image, double azimuthDeg) {
            // The labels sit just outside the outer circle.
            const QPoint at = expected(azimuthDeg, 32000.0 * (radius + 22) / radius);
            int ink = 0;
            for (int y = at.y() - 10; y <= at.y() + 10; ++y)
                for (int x = at.x() - 14; x <= at.x() + 14; ++x)
                    if (image.rect().contains(x, y) && image.pixelColor(x, y).lightness() > 100) ++ink;
            return ink;
        };
        for (int pass = 0; pass < 2; ++pass) {
            const QImage image = render();
            const int reference = labelInk(image, 60);
            QVERIFY2(reference > 5, "the 60 degree label is drawn");
            // A single digit has less ink than the two at 60 degrees, so a third of that is
            // enough: a reference of 30 asks for more than 10.
            QVERIFY2(labelInk(image, 0) > reference / 3, pass == 0 ? "clockwise: 0 is labelled" : "mirrored: 0 is labelled");
            plot->mirror();
        }
    }

    void logoIsLoaded()
    {
        auto* logo = plot->findChild<QLabel*>(QStringLiteral("logoLabel"));
        QVERIFY(logo);
        QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(PlotRenderTest)
#include "test_plot_render.moc"
