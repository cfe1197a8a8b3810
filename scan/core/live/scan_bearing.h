#pragma once
// Where the plot puts a point, said the robotics way: a bearing counter-clockwise from the
// front, seen from above, in (-pi, pi].
//
// The plot draws the display angle (displayAngleRad: the lidar's angle plus the zero
// correction) from the top of the picture, which is the lidar's front, growing clockwise for
// a head that turns clockwise; for the other direction the plot mirrors its scale, so the
// same display angle then grows counter-clockwise. Everything that hands angles to the
// outside world (the live stream, the MCAP recordings) goes through this one rule.
namespace cloudwend {

double bearingCcwRad(double displayAngleRad, bool clockwise);

}  // namespace cloudwend
