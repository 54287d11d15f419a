#pragma once

// Values of the report's own options (the tower's geometry has sensor/tower_geometry.h).

#include <optional>
#include <string>
#include <string_view>

namespace orvane::report {

// --alarm DEG (total tilt in degrees, above 0 and below 90) or --alarm MMmm (the displacement
// from plumb in millimetres, above 0, which needs the sensor's height). Returns the threshold
// in degrees of total tilt, or false with one line in `error`.
bool parseReportAlarm(std::string_view text, std::optional<double> height, double& degrees,
                      std::string& error);

// --rate HZ: the frame rate of a recording, above 0 and at most 10000.
bool parseReportRate(std::string_view text, double& rate, std::string& error);

} // namespace orvane::report
