#include "app/shown_reading.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {

namespace {

// The displacement columns follow from the angles as the row shows them (4 decimals), so that
// a reader of the CSV gets H tan x from the row's own x to within the column's last digit.
double asShown(double degrees) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", degrees);
    return std::strtod(text, nullptr);
}

} // namespace

ShownPlumb shownPlumb(const TowerReadings& r, const TowerGeometry& geometry) {
    const ShownTilt t = shownTilt(r);
    const double x = asShown(t.x), y = asShown(t.y);
    ShownPlumb p;
    if (geometry.height)
        p.offset = plumbOffset(*geometry.height, x, y, asShown(t.total));
    if (geometry.azimuth)
        p.bearing = leanBearing(*geometry.azimuth, leanDirection(x, y));
    return p;
}

ShownTilt shownTilt(const TowerReadings& r) {
    const float x = -r.angleX;
    return {static_cast<double>(x), static_cast<double>(r.angleY),
            static_cast<double>(r.totalTilt)};
}

} // namespace orvane
