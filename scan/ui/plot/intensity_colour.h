#pragma once
// Colour of one scan point from its intensity: the lowest intensity of the range is red, then
// yellow, green, cyan and blue, and the highest is magenta.
#include <QColor>

QColor intensityColour(double value, double minIntensity, double maxIntensity);
