#pragma once

#include "app/readout_sink.h"
#include "sensor/tower_geometry.h"

#include <optional>

namespace orvane {

// X^, Y^ and Total of a reading as the boxes and the CSV show them, in degrees.
struct ShownTilt {
    double x, y, total;
};
ShownTilt shownTilt(const TowerReadings& readings);
// The displacement from plumb (with a height) and the lean's bearing (with an azimuth), from the
// angles as a row shows them (4 decimals): a reader gets H tan x from the row's own x to within
// the last digit.
struct ShownPlumb {
    std::optional<PlumbOffset> offset;
    std::optional<double> bearing;
};
ShownPlumb shownPlumb(const TowerReadings& readings, const TowerGeometry& geometry);

} // namespace orvane
