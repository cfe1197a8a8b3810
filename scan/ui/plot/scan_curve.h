#pragma once
// The scan curve: one square per point, coloured by the point's intensity when the series has
// intensities (see Data::intensitySample), white otherwise.
#include "plot/polar_curve.h"

class ScanCurve : public PolarCurve {
public:
    using PolarCurve::PolarCurve;

protected:
    void drawSymbols(QPainter* painter, const PolarView& view) const override;
};
