/*
 * Shows one lidar revolution as curves on a polar canvas, with text labels laid over it. The
 * constructor sets up scales and grid, then curves and labels, then panning and zooming. After
 * that, updata, updatedata and baseLine write into data objects which the curves own and the plot
 * reaches through raw pointers, so a curve must not be given other data while the plot lives.
 * Those calls leave the replot to the caller, whereas showGrid, rotate, ClockwiseRotate and mirror
 * replot themselves. The points last passed to updata are also kept, because fitToScan derives its
 * zoom from them.
 */
#include "plot/plot.h"

#include "plot/polar_curve.h"
#include "plot/polar_data.h"
#include "plot/polar_grid.h"
#include "plot/polar_interaction.h"
#include "plot/scan_curve.h"

#include <QEvent>
#include <QGuiApplication>
#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <cmath>
#include <qwt_symbol.h>

static void initPlotResources()
{
    // The resources live in a static library; register them before the first use.
    Q_INIT_RESOURCE(plot_resources);
}

namespace {
const char* const kLabelStyle = "background: transparent;border:none;color:rgb(240,240,240)";
const QColor kBackground(13, 34, 97);

// Returns a new symbol that the caller owns; PolarCurve::setSymbol takes it over, so two curves
// must not share one.
QwtSymbol* squareSymbol(const QBrush& fill, const QPen& outline, int size)
{
    return new QwtSymbol(QwtSymbol::Rect, fill, outline, QSize(size, size));
}

// Mouse events pass through the label to what lies beneath, so it doesn't block dragging or
// double-clicking there. A pixelSize of 0 or less keeps the default font.
QLabel* overlayLabel(QWidget* parent, const char* name, int pixelSize)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QLatin1String(kLabelStyle));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    return label;
}

// Origin in degrees -> n / 4 with n = 4 x origin rounded, halves upwards.
double quarterSteps(double degrees) { return std::floor(4.0 * degrees + 0.5); }
}  // namespace

Plot::Plot(int count, QWidget* parent) : PolarPlot(parent), count(count)
{
    initPlotResources();
    // Off until the end of the constructor, so that the scale and item changes in between don't
    // each ask for a replot of a half-built plot.
    setAutoReplot(false);
    setPlotBackground(kBackground);

    setScale(ScaleAzimuth, 360.0, 0.0, 60.0);
    setScaleMaxMinor(ScaleAzimuth, 2);
    setAzimuthOrigin(kPi / 2.0);
    setScale(ScaleRadius, 0.0, 32000.0);
    setScaleMaxMinor(ScaleRadius, 1);

    gridItem = new PolarGrid;
    gridItem->setPen(QPen(Qt::darkGray));
    for (Scale s : {ScaleAzimuth, ScaleRadius}) {
        gridItem->showGrid(s, true);
        gridItem->showMinorGrid(s, true);
    }
    gridItem->showAxis(PolarGrid::AxisAzimuth, true);
    gridItem->showAxis(PolarGrid::AxisLeft, false);
    gridItem->showAxis(PolarGrid::AxisRight, true);
    gridItem->showAxis(PolarGrid::AxisTop, true);
    gridItem->showAxis(PolarGrid::AxisBottom, false);
    gridItem->attach(this);

    createCurves();
    createLabels();

    setCursor(Qt::OpenHandCursor);
    canvas()->setCursor(Qt::OpenHandCursor);

    // The start scale (0 to 32000 mm) shows a room of a few metres as a speck: one step fits
    // the view to the revolution on screen.
    canvas()->installEventFilter(this);
    auto* fit = new QAction(tr("适合扫描"), this);
    fit->setObjectName(QStringLiteral("actionFitScan"));
    fit->setShortcut(QKeySequence(Qt::Key_F));
    // The canvas is a child widget that takes the focus on a click; with this context the key
    // works there as well as on the plot itself.
    fit->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(fit, &QAction::triggered, this, &Plot::fitToScan);
    addAction(fit);
    // Without tracking, Qt reports moves only while a button is held, and mouseAzimuthDeg would
    // not follow a hovering pointer.
    setMouseTracking(true);
    canvas()->setMouseTracking(true);
    canvas()->setFocusPolicy(Qt::StrongFocus);

    panner = new PolarPanner(canvas());
    magnifier = new PolarMagnifier(canvas());
    magnifier->setMouseButton(Qt::RightButton, Qt::ShiftModifier);
    // The wheel turned forward (away from the user) zooms in, as in maps and plots.
    magnifier->setWheelFactor(1.0 / 0.9);

    setAutoReplot(true);
}

Plot::~Plot() = default;

// Builds the scan, the baseline, the inspection ray and the line segments. Each curve owns its
// data object; scan, line, track and lineScans are borrowed pointers to the same objects, used
// later to change the contents without looking up the curve.
void Plot::createCurves()
{
    auto* scanCurve = new ScanCurve(QStringLiteral("Scan"));
    scanCurve->setStyle(PolarCurve::NoCurve);
    scanCurve->setPen(QPen(Qt::white, 2));
    scanCurve->setSymbol(squareSymbol(QBrush(Qt::white), QPen(Qt::white), 2));
    // A negative count becomes 0 here, since the cast to size_t would turn it into a huge size.
    scan = new ScanData(static_cast<size_t>(count > 0 ? count : 0));
    scanCurve->setData(scan);
    curves.insert(QStringLiteral("scan"), scanCurve);

    auto* lineCurve = new PolarCurve(QStringLiteral("Line"));
    lineCurve->setStyle(PolarCurve::Lines);
    lineCurve->setPen(QPen(Qt::red, 2));
    lineCurve->setSymbol(squareSymbol(QBrush(Qt::cyan), QPen(Qt::white), 3));
    line = new LineData;
    lineCurve->setData(line);
    curves.insert(QStringLiteral("line"), lineCurve);

    auto* trackCurve = new PolarCurve(QStringLiteral("Track"));
    trackCurve->setStyle(PolarCurve::Lines);
    trackCurve->setPen(QPen(Qt::red, 1));
    trackCurve->setSymbol(squareSymbol(QBrush(Qt::cyan), QPen(Qt::white), 3));
    track = new CalceData;
    trackCurve->setData(track);
    curves.insert(QStringLiteral("track"), trackCurve);

    linePoints.resize(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        auto* segment = new PolarCurve(QStringLiteral("LineScan%1").arg(i));
        segment->setStyle(PolarCurve::Lines);
        segment->setPen(QPen(Qt::green, 2));
        segment->setSymbol(squareSymbol(QBrush(Qt::green), QPen(Qt::green), 2));
        auto* data = new LineScanData;
        segment->setData(data);
        // Appended in index order, so lineScans[i] belongs to the curve with key "linescan" + i
        // and to linePoints[i].
        lineScans.append(data);
        curves.insert(QStringLiteral("linescan%1").arg(i), segment);
    }

    // The cast gives the list one element type; a ScanCurve pointer beside PolarCurve pointers
    // would not compile.
    for (PolarCurve* c : {static_cast<PolarCurve*>(scanCurve), lineCurve, trackCurve}) {
        c->setZ(20.0);
        c->attach(this);
    }
    for (int i = 0; i < lineCount; ++i) {
        PolarCurve* c = curves.value(QStringLiteral("linescan%1").arg(i));
        c->setZ(20.0);
        c->attach(this);
    }
}

void Plot::createLabels()
{
    // Placed once, from the primary screen's size; the host shows the plot maximised.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the fallback gives s = 1080, hence a logo box of 180 by 90 pixels.
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    const int s = std::min(geometry.width(), geometry.height());

    readoutLabel = overlayLabel(this, "readoutLabel", 20);
    readoutLabel->setWordWrap(true);
    readoutLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    readoutLabel->setText(tr("角度: 000.0000 | 距离: 00000"));
    // Measured after font and text are set, as both determine the width. Doubling it below leaves
    // room for the longer text with an intensity in brackets.
    const int readoutWidth = readoutLabel->fontMetrics().horizontalAdvance(readoutLabel->text()) + 8;
    readoutLabel->setFixedWidth(2 * readoutWidth);
    readoutLabel->setFixedHeight(readoutLabel->fontMetrics().height() * 2);
    readoutLabel->move(0, 0);

    rateLabel = overlayLabel(this, "rateLabel", 40);
    rateLabel->setText(QStringLiteral("04K(0000.00)"));
    rateLabel->setFixedHeight(s / 12);
    rateLabel->adjustSize();

    frequencyLabel = overlayLabel(this, "frequencyLabel", 40);
    frequencyLabel->setText(QStringLiteral("000000"));
    frequencyLabel->setFixedSize(s / 6, s / 12);

    logoLabel = new QLabel(this);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoLabel->setStyleSheet(QStringLiteral("background: transparent;border:none"));
    logoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    logoLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    logoLabel->setFixedSize(s / 6, s / 12);
    logoLabel->setAlignment(Qt::AlignCenter);
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/images/logo_white.png"))
                             .scaled(s / 6, s / 12, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    placeLabels(geometry.width(), geometry.height());
}

// Works from the labels' current sizes, so they must be sized first. For a 1920 by 1080 extent and
// 180 by 90 labels, the frequency starts at x = 960 - 108 = 852, slightly left of centre, and the
// logo at x = 1920 - 216 = 1704, y = 1080 - 180 = 900, which leaves one label height free below
// it.
void Plot::placeLabels(int width, int height)
{
    rateLabel->move(0, height - 2 * rateLabel->height());
    frequencyLabel->move(static_cast<int>(width / 2 - 0.6 * frequencyLabel->width()), 0);
    logoLabel->move(static_cast<int>(width - 1.2 * logoLabel->width()), height - 2 * logoLabel->height());
}

// Placed against the screen, the bottom and right-hand labels fall outside a window that
// is not maximised; they follow the plot's own size instead.
void Plot::resizeEvent(QResizeEvent* event)
{
    PolarPlot::resizeEvent(event);
    placeLabels(width(), height());
}

// An empty text hides the label, and the next non-empty one shows it again.
void Plot::setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

LineScanData* Plot::lineScanData(int index) const
{
    return index >= 0 && index < lineScans.size() ? lineScans[index] : nullptr;
}

QVector<QPointF> Plot::segmentPoints(int index) const
{
    return index >= 0 && index < linePoints.size() ? linePoints[index] : QVector<QPointF>();
}

// Mirrors only when the direction differs from the stored one, so calling it repeatedly with the
// same value doesn't flip the view back. The reference is only read.
void Plot::applyClockwise(bool& clockwise)
{
    if (clockwise == this->clockwise) return;
    this->clockwise = clockwise;
    mirror();
}

void Plot::showGrid(bool show)
{
    gridItem->setVisible(show);
    replot();
}

// Moves the origin to the next quarter degree: 90 gives n = 360 and then 90.25. Rounding to a
// whole number of quarters first keeps conversion errors between radians and degrees from adding
// up over many steps.
void Plot::rotate()
{
    const double n = quarterSteps(azimuthOrigin() * 180.0 / kPi);
    setAzimuthOrigin((n / 4.0 + 0.25) * kPi / 180.0);
    replot();
}

// Steps the other way: 90 gives m = -360 and then 90 - 0.25 = 89.75. Rounding the negated origin
// makes halves go down instead of up, so this mirrors rotate().
void Plot::ClockwiseRotate()
{
    const double m = quarterSteps(-azimuthOrigin() * 180.0 / kPi);
    setAzimuthOrigin((-(m / 4.0) - 0.25) * kPi / 180.0);
    replot();
}

// Swaps the ends of the azimuth scale, so 360..0 becomes 0..360 and a second call restores it. The
// step stays 360 / 6 = 60 degrees. Both bounds are read before setScale changes the scale.
void Plot::mirror()
{
    const QwtScaleDiv& div = scaleDiv(ScaleAzimuth);
    const double lower = div.lowerBound();
    const double upper = div.upperBound();
    setScale(ScaleAzimuth, upper, lower, std::fabs(upper - lower) / 6.0);
    replot();
}

// The zoom factor is the visible share of the radius scale, so smaller is closer. With the scale
// ending at 32000, a farthest point at 4000 gives 4000 * 1.1 / 32000 = 0.1375. The result is kept
// within 0.002 and 1; no points, or only points at distance 0, show the whole scale.
void Plot::fitToScan()
{
    constexpr double kMargin = 1.1;      // a little room around the farthest point
    constexpr double kMinFactor = 0.002; // no closer than a few centimetres across
    double farthest = 0;
    for (const QPointF& p : points) farthest = std::max(farthest, p.y());
    const double full = scaleDiv(ScaleRadius).upperBound();
    if (farthest <= 0 || full <= 0) {
        unzoom();
        return;
    }
    zoom(QPointF(), std::min(1.0, std::max(kMinFactor, farthest * kMargin / full)));
}

// Returning true consumes the double-click, so the canvas itself doesn't handle it too.
bool Plot::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == canvas() && event->type() == QEvent::MouseButtonDblClick) {
        fitToScan();
        return true;
    }
    return PolarPlot::eventFilter(watched, event);
}

// The angle comes in radians and is turned into degrees for the ray and the read-out: pi / 2 shows
// as 90. The ray is a two-point line from the pole to the inspected point.
void Plot::updata(QVector<QPointF> data, QVector<QPointF> intensity_data, double angle,
                  double distance, double intensity, bool has_intensity)
{
    const double a = angle * 180.0 / kPi;
    track->setPoint(0, QwtPointPolar(0.0, 0.0));
    // In the intensity view the intensity replaces the distance as radius. The stored points then
    // hold intensities as well, so fitToScan fits to those.
    if (viewIntensityFlag) {
        scan->setPoints(intensity_data);
        scan->setIntensities(QVector<QPointF>());
        points = intensity_data;
        track->setPoint(1, QwtPointPolar(a, intensity));
    } else {
        scan->setPoints(data);
        scan->setIntensities(has_intensity ? intensity_data : QVector<QPointF>());
        points = data;
        track->setPoint(1, QwtPointPolar(a, distance));
    }
    // The intensity in brackets only when the stream carries one (otherwise it is no datum).
    if (has_intensity)
        setLabelText(readoutLabel, tr("角度: %1 | 距离: %2(%3)")
                                       .arg(QString::number(a, 'g', 6), QString::number(distance, 'g', 6),
                                            QString::number(intensity, 'g', 6)));
    else
        setLabelText(readoutLabel,
                     tr("角度: %1 | 距离: %2").arg(QString::number(a, 'g', 6), QString::number(distance, 'g', 6)));
}

// Replaces one segment; an index outside 0..29 is ignored. The copy in linePoints is what
// segmentPoints returns.
void Plot::updatedata(QVector<QPointF> linedata, int index)
{
    if (index < 0 || index >= lineCount) return;
    lineScans[index]->setPoints(linedata);
    linePoints[index] = linedata;
}

// Empties the line segments only; scan, ray and baseline stay. Both lists keep their length, so
// updatedata can go on indexing them.
void Plot::clear()
{
    for (int i = 0; i < lineCount; ++i) {
        lineScans[i]->setPoints(QVector<QPointF>());
        linePoints[i].clear();
    }
}

void Plot::updateRate(QString rate)
{
    setLabelText(rateLabel, rate);
    // The height is fixed, so only the width follows the new text.
    rateLabel->adjustSize();
}

void Plot::setFrequency(double frequency)
{
    // Values from -1 to 1 count as no reading: the 0 passed by the main window's
    // frequencyControlTick hides the label, while 10.02 shows it.
    if (std::fabs(frequency) <= 1.0) {
        frequencyLabel->hide();
        return;
    }
    setLabelText(frequencyLabel, QString::number(frequency, 'g', 6));
}

void Plot::setIntensityRange(float min_value, float max_value)
{
    scan->setIntensityRange(min_value, max_value);
}

void Plot::baseLine(double hight) { line->setHight(hight); }

int Plot::getCount() { return count; }

// Gives the pointer's azimuth in radians, the unit updata expects for its angle.
double Plot::getAngle() { return mouseAzimuthDeg * kPi / 180.0; }

// Only stores the flag; the curves switch over at the next updata.
void Plot::setViewIntensity(bool view) { viewIntensityFlag = view; }

void Plot::mouseMoveEvent(QMouseEvent* event)
{
    // The event position is relative to the plot, but invTransform needs canvas coordinates.
    const QPoint canvasPos = canvas()->mapFrom(this, event->pos());
    mouseAzimuthDeg = invTransform(QPointF(canvasPos)).azimuth();
    PolarPlot::mouseMoveEvent(event);
}

void Plot::changeEvent(QEvent* event)
{
    // Puts the translated placeholder in the read-out; the next updata overwrites it with values.
    if (event->type() == QEvent::LanguageChange)
        setLabelText(readoutLabel, tr("角度: 000.0000 | 距离: 00000"));
    PolarPlot::changeEvent(event);
}
