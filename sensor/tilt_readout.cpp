/*
 * Turns a tilt vector into what the view shows: marker coordinates, per-axis angles measured by
 * atan2 against c1, the cosine of the total tilt with its angle, and a colour chosen by the
 * off-axis measure. markerRadiusForTilt and markerForReadouts go the other way, from degrees back
 * to marker positions.
 */
#include "sensor/tilt_readout.h"

#include <cmath>
#include <numbers>

namespace orvane {
namespace {

// Radians to degrees with the single-precision factor (0x42652EE1) the readouts have always used.
constexpr float kDegreesPerRadian = 57.29578f;
// offAxisMeasure below this means within about a quarter of a degree of an axis.
constexpr double kOnAxisMeasure = 0.02;

} // namespace

TiltReadout readTilt(const float tilt[3], float offAxisMeasure) {
    const double c0 = tilt[0], c1 = tilt[1], c2 = tilt[2];
    const double toDegrees = kDegreesPerRadian;
    TiltReadout r{};
    r.markerX = -tilt[0];
    r.markerY = tilt[2];
    r.angleX = static_cast<float>(std::atan2(c0, c1) * toDegrees);
    r.angleY = static_cast<float>(std::atan2(c2, c1) * toDegrees);
    const double m = std::sqrt((c2 * c2 + c1 * c1) + c0 * c0);
    // A zero vector keeps the raw c1, which is 0, so totalTilt comes out as acos(0), 90 degrees,
    // rather than a NaN from 0/0.
    r.u = m == 0.0 ? tilt[1] : static_cast<float>(c1 * (1.0 / m));
    // acos takes u after it is rounded to float, so totalTilt agrees with the u that is stored.
    r.totalTilt = static_cast<float>(std::acos(static_cast<double>(r.u)) * toDegrees);
    r.markerColour =
        static_cast<double>(offAxisMeasure) < kOnAxisMeasure ? kLiveGreen : kLiveYellow;
    return r;
}

float markerRadiusForTilt(double totalDegrees) {
    return static_cast<float>(std::sin(totalDegrees * (std::numbers::pi / 180.0)));
}

bool markerForReadouts(double x, double y, float& markerX, float& markerY) {
    if (!(std::fabs(x) < 90.0 && std::fabs(y) < 90.0))
        return false;
    const double tx = std::tan(x * (std::numbers::pi / 180.0));
    const double ty = std::tan(y * (std::numbers::pi / 180.0));
    const double c1 = 1.0 / std::sqrt(1.0 + tx * tx + ty * ty);
    markerX = static_cast<float>(c1 * tx);
    markerY = static_cast<float>(c1 * ty);
    return true;
}

} // namespace orvane
