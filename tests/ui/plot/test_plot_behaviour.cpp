// The scan plot's slots and series, as the main window drives them.
#include "plot/intensity_colour.h"
#include "plot/plot.h"
#include "plot/plotwindow.h"
#include "plot/polar_curve.h"
#include "plot/polar_data.h"
#include "plot/polar_grid.h"

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QtTest>
#include <cmath>

namespace {
// Multiplying by this turns degrees into radians, dividing turns radians back into degrees.
constexpr double kDeg = 3.141592653589793 / 180.0;
double originDeg(const Plot& plot) { return plot.azimuthOrigin() / kDeg; }
}  // namespace

// Drives Plot, PlotWindow and their data classes directly and reads the effect back from scales,
// labels, samples and the current view. Points go in through updata or updatedata as pairs of an
// azimuth in radians and a distance, and come out of the sample methods as polar points in
// degrees. Navigation is tested both by calling pan and zoom and by sending mouse, wheel and key
// events to the canvas. Tests build their own widget or data object, so only the order of calls
// within one test matters.
class PlotBehaviourTest : public QObject {
    Q_OBJECT

private slots:
    void rotation_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("calls");  // r = rotate(), c = ClockwiseRotate()
        QTest::addColumn<double>("origin");
        // A step is a quarter of a degree, not a quarter of a circle: 90 goes to 90.25, then to
        // 90.5.
        QTest::newRow("two quarter turns from 90") << 90.0 << "rr" << 90.5;
        QTest::newRow("back a quarter from 90.5") << 90.5 << "c" << 90.25;
        QTest::newRow("there and back") << 90.0 << "rc" << 90.0;
        // The result lies on the quarter-degree grid: 90.1 counts as 90.0 and then moves one step,
        // up to 90.25 here and down to 89.75 in the next row. Adding the step to 90.1 itself would
        // give 90.35.
        QTest::newRow("snaps to quarters") << 90.1 << "r" << 90.25;
        QTest::newRow("snaps going back") << 90.1 << "c" << 89.75;
    }
    void rotation()
    {
        QFETCH(double, start);
        QFETCH(QString, calls);
        QFETCH(double, origin);
        Plot plot(3600);
        plot.setAzimuthOrigin(start * kDeg);
        for (QChar c : calls) c == 'r' ? plot.rotate() : plot.ClockwiseRotate();
        // The origin passes from degrees to radians and back, so it is compared with a small
        // tolerance instead of exactly.
        QVERIFY2(std::fabs(originDeg(plot) - origin) < 1e-9, qPrintable(QString::number(originDeg(plot), 'g', 12)));
    }

    void initialScales()
    {
        Plot plot(3600);
        QCOMPARE(originDeg(plot), 90.0);
        const QwtScaleDiv& az = plot.scaleDiv(PolarPlot::ScaleAzimuth);
        // The azimuth scale starts inverted, running from 360 down to 0; mirror() swaps the two
        // ends.
        QCOMPARE(az.lowerBound(), 360.0);
        QCOMPARE(az.upperBound(), 0.0);
        QCOMPARE(az.ticks(QwtScaleDiv::MajorTick).size(), 7);  // 0, 60, ... 360
        const QwtScaleDiv& r = plot.scaleDiv(PolarPlot::ScaleRadius);
        QCOMPARE(r.lowerBound(), 0.0);
        QCOMPARE(r.upperBound(), 32000.0);
    }

    void mirror_twiceRestoresTheScale()
    {
        Plot plot(3600);
        // This has to be a copy. A reference would follow the plot's own scale through both
        // mirror() calls, and the final comparison would then hold whatever they did.
        const QwtScaleDiv before = plot.scaleDiv(PolarPlot::ScaleAzimuth);
        plot.mirror();
        const QwtScaleDiv& once = plot.scaleDiv(PolarPlot::ScaleAzimuth);
        QCOMPARE(once.lowerBound(), 0.0);
        QCOMPARE(once.upperBound(), 360.0);
        plot.mirror();
        QVERIFY(plot.scaleDiv(PolarPlot::ScaleAzimuth) == before);
    }

    // True is the starting state, so the first call leaves the scale at 360. The first false flips
    // it to 0, and the repeated false must not flip it back to 360.
    void applyClockwise_mirrorsOnlyOnChange()
    {
        Plot plot(3600);
        bool clockwise = true;
        plot.applyClockwise(clockwise);
        QCOMPARE(plot.scaleDiv(PolarPlot::ScaleAzimuth).lowerBound(), 360.0);
        clockwise = false;
        plot.applyClockwise(clockwise);
        plot.applyClockwise(clockwise);
        QVERIFY(!plot.isClockwise());
        QCOMPARE(plot.scaleDiv(PolarPlot::ScaleAzimuth).lowerBound(), 0.0);
    }

    void frequencyLabel_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        // The label stays hidden for 1 and for the values tried below it, including a negative
        // one.
        QTest::newRow("0.5 hides") << 0.5 << false << "";
        QTest::newRow("1 hides") << 1.0 << false << "";
        QTest::newRow("-0.9 hides") << -0.9 << false << "";
        QTest::newRow("7.02") << 7.02 << true << "7.02";
        // Six significant digits count from the first digit, not from the decimal point: 10.123456
        // keeps four decimals and becomes 10.1235.
        QTest::newRow("6 significant digits") << 10.123456 << true << "10.1235";
        QTest::newRow("scientific when shorter") << 1234567.0 << true << "1.23457e+06";
    }
    void frequencyLabel()
    {
        QFETCH(double, frequency);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        Plot plot(3600);
        // A child widget reports isVisible() only while its parent is shown, so without this call
        // the rows that expect a visible label would fail.
        plot.show();
        auto* label = plot.findChild<QLabel*>(QStringLiteral("frequencyLabel"));
        QVERIFY(label);
        plot.setFrequency(frequency);
        QCOMPARE(label->isVisible(), shown);
        // The text column is left empty for hidden rows, because the label's text is not checked
        // there.
        if (shown) QCOMPARE(label->text(), text);
    }

    void rateLabel_hiddenWhileEmpty()
    {
        Plot plot(3600);
        plot.show();
        auto* label = plot.findChild<QLabel*>(QStringLiteral("rateLabel"));
        plot.updateRate(QString());
        QVERIFY(!label->isVisible());
        plot.updateRate(QStringLiteral("04K(4012.50)"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("04K(4012.50)"));
    }

    void bottomLabelsStayInsideAWindowSmallerThanTheScreen()
    {
        Plot plot(3600);
        plot.resize(500, 350);  // smaller than the offscreen screen (800 x 600)
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.updateRate(QStringLiteral("4K(4000)"));
        for (const char* name : {"rateLabel", "logoLabel", "frequencyLabel"}) {
            auto* label = plot.findChild<QLabel*>(QLatin1String(name));
            // geometry() is in the coordinates of the label's parent, and contains() demands that
            // the whole rectangle fits, not just a corner.
            QVERIFY2(plot.rect().contains(label->geometry()), name);
        }
    }

    void segments()
    {
        Plot plot(3600);
        const QVector<QPointF> wall{{0.1, 1000}, {0.5, 1200}};
        // 29 is the last valid segment, as the indices run from 0 to 29; the calls with 30 and -1
        // further down probe just outside both ends.
        plot.updatedata(wall, 29);
        QCOMPARE(plot.segmentPoints(29), wall);
        QCOMPARE(plot.lineScanData(29)->sample(1).radius(), 1200.0);
        // Out of range: nothing changes, nothing crashes.
        plot.updatedata({{1.0, 5}}, 30);
        plot.updatedata({{1.0, 5}}, -1);
        // The other segments are checked too, so a rejected index cannot have landed in one of
        // them.
        for (int i = 0; i < 29; ++i) QVERIFY(plot.segmentPoints(i).isEmpty());
        QCOMPARE(plot.segmentPoints(29), wall);
        // clear() empties the segments but keeps the revolution.
        plot.updata({{0.2, 700}}, {}, 0.2, 700, 0);
        plot.clear();
        QVERIFY(plot.segmentPoints(29).isEmpty());
        // A segment without points still answers sample(0), with radius 0.
        QCOMPARE(plot.lineScanData(29)->sample(0).radius(), 0.0);
        QCOMPARE(plot.lastPoints().size(), 1);
        QCOMPARE(plot.scanData()->sample(0).radius(), 700.0);
    }

    void scanData_fixedSampleCount()
    {
        ScanData data(3600);
        QCOMPARE(data.sample(5).radius(), 0.0);  // nothing stored
        QCOMPARE(data.intensitySample(5), QPointF(0, 0));
        QVector<QPointF> many;
        // There are 400 more points than samples. The last sample, 3599, has radius 100 + 3599 =
        // 3699, and the points after it are not reached through sample().
        for (int i = 0; i < 4000; ++i) many.append(QPointF(i * 1e-3, 100 + i));
        data.setPoints(many);
        QCOMPARE(data.size(), size_t(3600));
        QCOMPARE(data.sample(3599).radius(), 3699.0);
        // Two points against 3600 samples: the size stays fixed, and indices past the stored
        // points yield the first point, so the drawn curve closes on itself.
        QVector<QPointF> few{{90 * kDeg, 500}, {180 * kDeg, 600}};
        data.setPoints(few);
        data.setIntensities({{90 * kDeg, 33}});
        QCOMPARE(data.sample(1).azimuth(), 180.0);
        QCOMPARE(data.sample(2).azimuth(), 90.0);  // past the stored points: the first again
        QCOMPARE(data.sample(3599).radius(), 500.0);
        QCOMPARE(data.intensitySample(0), QPointF(90 * kDeg, 33));
        // Past the stored values an intensity sample is (10, 10), unlike the points, which fall
        // back to the first one, and unlike the (0, 0) of an empty object.
        QCOMPARE(data.intensitySample(1), QPointF(10, 10));
        QCOMPARE(data.maximumIntensity(), 999999.0f);
        QCOMPARE(data.minimumIntensity(), -999999.0f);
        // The bottom of the rectangle is the largest radius, here 600. Reading it now also fills
        // the cache that the next setPoints() has to invalidate.
        QCOMPARE(data.boundingRect().bottom(), 600.0);
        data.setPoints({{0.0, 50}});
        QCOMPARE(data.boundingRect().bottom(), 50.0);  // the cache follows the points
    }

    void lineData_data()
    {
        QTest::addColumn<double>("hight");
        QTest::addColumn<QVector<double>>("azimuths");
        QTest::newRow("positive") << 1000.0 << QVector<double>{-85, 0, 85};
        // A negative height turns the three azimuths by 180 degrees, -85 to 95, 0 to 180 and 85 to
        // 265, while the radii stay positive. At 180 degrees the radius is 1000 and the cosine -1,
        // which gives the -1000 back.
        QTest::newRow("negative") << -1000.0 << QVector<double>{95, 180, 265};
        QTest::newRow("zero") << 0.0 << QVector<double>{-85, 0, 85};
    }
    void lineData()
    {
        QFETCH(double, hight);
        QFETCH(QVector<double>, azimuths);
        LineData data;
        data.setHight(hight);
        QCOMPARE(data.size(), size_t(3));
        for (int i = 0; i < 3; ++i) {
            // At 85 degrees the radius for a height of 1000 is 1000 / cos(85°), about 11474, so
            // the outer samples lie far out along the line.
            const QwtPointPolar p = data.sample(i);
            QCOMPARE(p.azimuth(), azimuths[i]);
            // Every point lies on the line at distance |hight| across the 0/180 direction.
            QVERIFY(std::fabs(p.radius() * std::cos(p.azimuth() * kDeg) - std::fabs(hight) * (hight < 0 ? -1 : 1)) < 1e-6);
            QVERIFY(p.radius() >= 0);
        }
    }

    void updata_readoutAndRay()
    {
        Plot plot(3600);
        auto* readout = plot.findChild<QLabel*>(QStringLiteral("readoutLabel"));
        QCOMPARE(readout->text(), QStringLiteral("角度: 000.0000 | 距离: 00000"));
        const QVector<QPointF> points{{90 * kDeg, 1500}};
        const QVector<QPointF> intensities{{90 * kDeg, 37}};
        plot.updata(points, intensities, 90 * kDeg, 1500, 37, true);
        QCOMPARE(readout->text(), QStringLiteral("角度: 90 | 距离: 1500(37)"));
        // The ray is a two-point curve from the pole, radius 0, to the measured distance.
        QCOMPARE(plot.calceData()->sample(0).radius(), 0.0);
        QCOMPARE(plot.calceData()->sample(1).radius(), 1500.0);
        QCOMPARE(plot.scanData()->intensities(), intensities);

        // The last argument says whether the stream carries intensity. With false, the intensities
        // passed in are dropped although they are not empty.
        plot.updata(points, intensities, 90 * kDeg, 1500, 37, false);
        QVERIFY(plot.scanData()->intensities().isEmpty());
        // Without intensity in the stream the read-out shows none.
        QCOMPARE(readout->text(), QStringLiteral("角度: 90 | 距离: 1500"));

        // Intensity view: the intensities are drawn as the radius.
        plot.setViewIntensity(true);
        plot.updata(points, intensities, 90 * kDeg, 1500, 37, true);
        QCOMPARE(plot.scanData()->sample(0).radius(), 37.0);
        QVERIFY(plot.scanData()->intensities().isEmpty());
        // In this view lastPoints() holds the intensities too, so code reading it gets 37 as the
        // radius and not the distance 1500.
        QCOMPARE(plot.lastPoints(), intensities);
        QCOMPARE(plot.calceData()->sample(1).radius(), 37.0);
    }

    void setIntensityRange()
    {
        Plot plot(3600);
        plot.setIntensityRange(3.5f, 250.0f);
        QCOMPARE(plot.scanData()->minimumIntensity(), 3.5f);
        QCOMPARE(plot.scanData()->maximumIntensity(), 250.0f);
    }

    void mouseAzimuth_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<double>("azimuth");
        QTest::newRow("right") << 100 << 0 << 90.0;
        // Screen y grows downwards, so a positive dy lies below the pole. Azimuth 0 points up and
        // grows clockwise, which makes (100, -100) 45 degrees.
        QTest::newRow("below") << 0 << 100 << 180.0;
        QTest::newRow("left") << -100 << 0 << 270.0;
        QTest::newRow("above-right") << 100 << -100 << 45.0;
    }
    void mouseAzimuth()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(double, azimuth);
        PlotWindow window;
        window.resize(600, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Plot* plot = window.plot();
        QCOMPARE(plot->getCount(), 3600);
        // Rounding the pole to whole pixels shifts it by up to half a pixel per axis. At 100
        // pixels that is about 0.005 radians, within the 0.01 allowed below.
        const QPoint pole = plot->view().pole.toPoint();
        const QPoint pos = pole + QPoint(dx, dy);
        QMouseEvent move(QEvent::MouseMove, pos, plot->canvas()->mapToGlobal(pos), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move before it returns, so getAngle() can be read at once.
        QApplication::sendEvent(plot->canvas(), &move);
        QVERIFY2(std::fabs(plot->getAngle() - azimuth * kDeg) < 0.01, qPrintable(QString::number(plot->getAngle() / kDeg)));
    }

    void panAndZoom()
    {
        Plot plot(3600);
        plot.resize(600, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        const QPointF pole = plot.view().pole;
        const double radius = plot.view().radius;
        plot.pan(30, -20);
        // pan() takes pixels, and the pole moves by exactly that offset, with y downwards.
        QVERIFY((plot.view().pole - (pole + QPointF(30, -20))).manhattanLength() < 1e-6);
        // The factor is the share of the scale that is shown, so a smaller number magnifies: 0.5
        // doubles the radius in pixels. Passing the current zoomPos() keeps the panned centre.
        plot.zoom(plot.zoomPos(), 0.5);
        QVERIFY(std::fabs(plot.view().radius - 2 * radius) < 1e-6);
        // Zoomed in, the visible radial interval is part of the scale.
        plot.unzoom();
        plot.zoom(QPointF(), 0.25);
        QVERIFY(plot.visibleInterval().maxValue() < 32000);
        // The grid divides what is visible in the view being painted, not on the screen: a wide,
        // low picture at zoom 0.5 still shows the scale to its end beside the pole.
        plot.unzoom();
        plot.zoom(QPointF(), 0.5);
        const double shownOnScreen = plot.grid()->radialDiv(plot.view()).ticks(QwtScaleDiv::MajorTick).last();
        // From the middle of a picture 2000 pixels wide there is far more room sideways than on
        // the 600 pixel widget, so the scale's end at 32000 is visible even at zoom 0.5.
        const PolarView wide = plot.view(QRectF(0, 0, 2000, 400));
        QCOMPARE(plot.visibleInterval(wide).maxValue(), 32000.0);
        QVERIFY(plot.grid()->radialDiv(wide).ticks(QwtScaleDiv::MajorTick).last() > shownOnScreen);
        plot.unzoom();
        QCOMPARE(plot.visibleInterval().maxValue(), 32000.0);
    }

    // The start scale stays 0 to 32000 mm; fitting (action, key F or a double-click) zooms
    // about the sensor until the revolution on screen fills the plot.
    void fitToTheScan()
    {
        Plot plot(3600);
        plot.resize(600, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QCOMPARE(plot.visibleInterval().maxValue(), 32000.0);
        QVector<QPointF> points = {{0.0, 2000.0}, {1.0, 4000.0}, {2.0, 0.0}, {3.0, 1500.0}};
        plot.updata(points, points, 0.0, 0.0, 0.0, false);
        auto* fit = plot.findChild<QAction*>(QStringLiteral("actionFitScan"));
        QVERIFY(fit);
        fit->trigger();
        // The farthest point is at 4000, and the fit leaves a tenth of margin: 4400 of 32000 gives
        // a factor of 0.1375. The point with radius 0 does not affect it.
        QVERIFY(std::fabs(plot.zoomFactor() - 4400.0 / 32000.0) < 1e-9);
        // A default QPointF is the pole, so the fit is centred on the sensor.
        QCOMPARE(plot.zoomPos(), QPointF());

        // Back to the whole scale first; otherwise the factor left by the action would satisfy the
        // check even if the double-click did nothing.
        plot.unzoom();
        QTest::mouseDClick(plot.canvas(), Qt::LeftButton);
        QVERIFY(std::fabs(plot.zoomFactor() - 4400.0 / 32000.0) < 1e-9);

        plot.updata({}, {}, 0.0, 0.0, 0.0, false);  // nothing to fit: the whole scale
        // The plot is still zoomed in from the double-click, so reaching 1.0 shows that fitting an
        // empty revolution resets the zoom instead of leaving it alone.
        fit->trigger();
        QCOMPARE(plot.zoomFactor(), 1.0);
    }

    void mouseNavigation()
    {
        Plot plot(3600);
        plot.resize(600, 600);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QWidget* canvas = plot.canvas();
        const QPointF pole = plot.view().pole;
        // Left drag pans.
        const QPoint start(300, 300);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, start);
        // The move is built by hand so that it carries the pressed left button, which marks it as
        // a drag and not as plain hovering.
        QMouseEvent drag(QEvent::MouseMove, start + QPoint(40, 25), canvas->mapToGlobal(start + QPoint(40, 25)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &drag);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 25));
        QVERIFY2((plot.view().pole - (pole + QPointF(40, 25))).manhattanLength() < 1e-6,
                 qPrintable(QString("%1,%2").arg(plot.view().pole.x()).arg(plot.view().pole.y())));
        // The wheel turned forward zooms in; turned back it unzooms to the whole scale.
        QWheelEvent towards(QPointF(300, 300), QPointF(canvas->mapToGlobal(QPoint(300, 300))), QPoint(), QPoint(0, 120),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &towards);
        QVERIFY(std::fabs(plot.zoomFactor() - 0.9) < 1e-9);
        // Two notches back from 0.9 go beyond the whole scale, and the factor must end at 1.0
        // exactly. The centre returns to the pole as well, although the drag had shifted the view.
        QWheelEvent away(QPointF(300, 300), QPointF(canvas->mapToGlobal(QPoint(300, 300))), QPoint(), QPoint(0, -240),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &away);
        QCOMPARE(plot.zoomFactor(), 1.0);
        QCOMPARE(plot.zoomPos(), QPointF());
        // "+" magnifies.
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Plus);
        QVERIFY(plot.zoomFactor() < 1.0);
    }

    void intensityColour_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("min") << 0.0 << QColor(255, 0, 0);
        // The hue runs from 0 to 300 degrees over the range: a quarter is hue 75, half is 150 and
        // the maximum is 300, magenta. Stopping there keeps the maximum distinct from the red of
        // the minimum.
        QTest::newRow("quarter") << 25.0 << QColor(191, 255, 0);
        QTest::newRow("half") << 50.0 << QColor(0, 255, 127);
        QTest::newRow("max") << 100.0 << QColor(255, 0, 255);
        QTest::newRow("above max") << 1000.0 << QColor(255, 0, 255);
        // NaN compares false with everything, so clamping alone need not catch it; it must come
        // out as the colour of the minimum.
        QTest::newRow("NaN") << std::nan("") << QColor(255, 0, 0);
    }
    void intensityColour()
    {
        QFETCH(double, value);
        QFETCH(QColor, colour);
        // The :: is needed because the test slot of the same name hides the free function inside
        // this class.
        QCOMPARE(::intensityColour(value, 0, 100), colour);
    }

    // With equal ends the range is zero and a value's share of it would be 0 / 0; the result must
    // still be a defined colour.
    void intensityColour_flatRangeIsRed()
    {
        QCOMPARE(::intensityColour(40, 40, 40), QColor(255, 0, 0));
    }

    void curves()
    {
        Plot plot(3600);
        QCOMPARE(plot.curve("scan")->title(), QStringLiteral("Scan"));
        QCOMPARE(plot.curve("track")->pen().color(), QColor(Qt::red));
        QCOMPARE(plot.curve("linescan29")->title(), QStringLiteral("LineScan29"));
        // An unknown name yields a null pointer, so callers must check the result of curve()
        // before using it.
        QVERIFY(!plot.curve("linescan30"));
        // The 30 are the line scan curves, 0 to 29. The total of 34 is exact, so attaching another
        // item to the plot means changing this sum.
        QCOMPARE(plot.items().size(), 1 + 3 + 30);
    }
};

// QTEST_MAIN creates the QApplication that the widgets need before the slots run. The .moc include
// has to follow because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PlotBehaviourTest)
#include "test_plot_behaviour.moc"
