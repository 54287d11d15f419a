/*
 * Converts between a view angle in degrees and a quaternion turning about c1; viewAngleOf inverts
 * viewRotationForAngle, so 90 degrees gives (cos 45°, 0, sin 45°, 0) and back.
 */
#include "sensor/view_rotation.h"

#include <cmath>
#include <numbers>

namespace orvane {

Quaternion viewRotationForAngle(float viewAngle) {
    // pi / 360: half the angle, in radians.
    const double h = static_cast<double>(viewAngle) * 0.008726646259971648;
    return {static_cast<float>(std::cos(h)), 0.0f, static_cast<float>(std::sin(h)), 0.0f};
}

double viewAngleOf(const Quaternion& rotation) {
    return 2.0 * std::atan2(static_cast<double>(rotation.y), static_cast<double>(rotation.w)) *
           (180.0 / std::numbers::pi);
}

} // namespace orvane
