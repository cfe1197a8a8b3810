#pragma once
// A small polar plot on Qwt's scale pieces: an azimuth scale mapped onto a full turn starting at
// the azimuth origin, a radial scale mapped from the pole to the plot circle, zoom and pan, and a
// canvas that paints the attached items. Qwt 6.1 has no polar plot of its own.
//
// Angles: the azimuth origin is in radians, counter-clockwise from 3 o'clock; the azimuth scale
// interval [s1, s2] is mapped onto [origin, origin + 2 pi], so an inverted scale (360 -> 0) runs
// clockwise on screen. Screen point of (phi, r): (pole.x + r cos phi, pole.y - r sin phi).
//
// GUI thread only.
#include <QBrush>
#include <QFrame>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <qwt_interval.h>
#include <qwt_point_polar.h>
#include <qwt_scale_div.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_map.h>

class PolarPlot;

// Geometry of one paint pass.
struct PolarView {
    QwtScaleMap azimuthMap;  // scale value -> radians
    QwtScaleMap radialMap;   // scale value -> pixels from the pole
    QPointF pole;
    double radius = 0.0;     // pixels of the full radial scale
    QRectF canvasRect;

    // A radius on the wrong side of the radial scale's start lands on the pole.
    QPointF transform(const QwtPointPolar& p) const;
};

class PolarItem {
public:
    PolarItem() = default;
    virtual ~PolarItem();
    PolarItem(const PolarItem&) = delete;
    PolarItem& operator=(const PolarItem&) = delete;

    // The plot owns attached items and deletes them with itself.
    void attach(PolarPlot* plot);
    void detach() { attach(nullptr); }
    PolarPlot* plot() const { return plot_; }

    void setZ(double z);
    double z() const { return z_; }
    void setVisible(bool on);
    bool isVisible() const { return visible_; }
    void setTitle(const QString& title) { title_ = title; }
    const QString& title() const { return title_; }

    virtual void draw(QPainter* painter, const PolarView& view) const = 0;

protected:
    void itemChanged();

private:
    friend class PolarPlot;
    PolarPlot* plot_ = nullptr;
    double z_ = 0.0;
    bool visible_ = true;
    QString title_;
};

class PolarCanvas : public QFrame {
    Q_OBJECT
public:
    explicit PolarCanvas(PolarPlot* plot);
    PolarPlot* plot() const { return plot_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PolarPlot* plot_;
};

class PolarPlot : public QFrame {
    Q_OBJECT
public:
    enum Scale { ScaleAzimuth = 0, ScaleRadius = 1 };

    explicit PolarPlot(QWidget* parent = nullptr);
    ~PolarPlot() override;

    PolarCanvas* canvas() const { return canvas_; }

    void setPlotBackground(const QBrush& brush);
    const QBrush& plotBackground() const { return background_; }
    void setAutoReplot(bool on) { autoReplot_ = on; }
    bool autoReplot() const { return autoReplot_; }

    // min > max gives an inverted scale; step 0 lets the scale engine choose.
    void setScale(Scale scale, double min, double max, double step = 0.0);
    void setScaleMaxMajor(Scale scale, int maxMajor);
    void setScaleMaxMinor(Scale scale, int maxMinor);
    int scaleMaxMajor(Scale scale) const { return scales_[scale].maxMajor; }
    int scaleMaxMinor(Scale scale) const { return scales_[scale].maxMinor; }
    const QwtScaleDiv& scaleDiv(Scale scale) const { return scales_[scale].div; }
    const QwtScaleEngine* scaleEngine(Scale scale) const { return &scales_[scale].engine; }

    void setAzimuthOrigin(double radians);
    double azimuthOrigin() const { return origin_; }

    // Zoom: factor 1 shows the whole scale, below 1 magnifies. zoomPos is the point shown at the
    // canvas centre, in radial scale units (x to the right, y up, relative to the pole).
    void zoom(const QPointF& zoomPos, double zoomFactor);
    void unzoom() { zoom(QPointF(), 1.0); }
    double zoomFactor() const { return zoomFactor_; }
    QPointF zoomPos() const { return zoomPos_; }
    // Moves the picture by a pixel offset, as dragging it would.
    void pan(double dx, double dy);

    PolarView view(const QRectF& canvasRect) const;
    PolarView view() const;
    // Radial interval visible in a view (the whole scale when nothing is cut off); without a
    // view, the canvas on screen.
    QwtInterval visibleInterval(const PolarView& view) const;
    QwtInterval visibleInterval() const { return visibleInterval(view()); }
    // Canvas position -> (azimuth in scale units, wrapped into the scale, radius).
    QwtPointPolar invTransform(const QPointF& canvasPos) const;
    QPointF transform(const QwtPointPolar& point) const { return view().transform(point); }

    // Paints background and items; used by the canvas and for off-screen rendering.
    void drawCanvas(QPainter* painter, const QRectF& canvasRect) const;
    const QList<PolarItem*>& items() const { return items_; }

public slots:
    virtual void replot();

protected:
    void autoRefresh();

private:
    friend class PolarItem;
    void attachItem(PolarItem* item, bool on);
    int plotMargin() const;
    void sortItems();

    struct ScaleData {
        double min = 0.0, max = 1.0, step = 0.0;
        int maxMajor = 8, maxMinor = 5;
        QwtScaleDiv div;
        QwtLinearScaleEngine engine;
    };
    void updateScale(Scale scale);

    PolarCanvas* canvas_;
    ScaleData scales_[2];
    QList<PolarItem*> items_;
    QBrush background_ = QBrush(Qt::white);
    double origin_ = 0.0;
    double zoomFactor_ = 1.0;
    QPointF zoomPos_;
    bool autoReplot_ = false;
};
