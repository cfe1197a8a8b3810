#pragma once
// Room geometry seen by the virtual lidar: the distance and intensity of the return at a
// device bearing (the direction the beam really looks, after the lens). Pure arithmetic, no
// state besides the configuration.
#include "virtual_lidar.h"

namespace lidarsim {

class Scene {
public:
    // wordMaxMm: the largest distance the model's distance word can carry.
    // clockwise: the head turns clockwise seen from above, so its bearings grow clockwise
    // while the room's directions grow counter-clockwise.
    Scene(const SceneConfig& config, double zeroOffsetDeg, double wordMaxMm, bool clockwise = true);

    // Room direction in degrees a device bearing looks at.
    double roomDirectionDeg(double deviceAngleDeg) const;
    // Distance at a device bearing in degrees, 0 outside the range limits.
    double distanceMm(double deviceAngleDeg) const;
    // Ten-bit intensity of a return at that angle (0 when there is none).
    uint16_t intensity10(double deviceAngleDeg) const;
    bool smoothAt(double deviceAngleDeg, double toleranceDeg) const;

private:
    struct Hit {
        double distanceMm;
        int target;  // 0..3 walls (front, left, back, right), 4.. pillars
    };
    Hit cast(double deviceAngleDeg) const;
    bool inRange(double mm) const;

    SceneConfig config_;
    double zeroOffsetDeg_;
    double maxMm_;
    bool clockwise_;
};

}  // namespace lidarsim
