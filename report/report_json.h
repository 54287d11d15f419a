#pragma once

#include "report/report_builder.h"

#include <string>

namespace orvane::report {

// The report's figures as one JSON object on one line: samples, start, end, gaps (a count),
// x, y, total ({mean, std, min, max, p2p} in degrees), direction, and where they apply bearing,
// dx_mm, dy_mm, d_mm, within_tolerance, above_alarm, frequency_hz and frequency_resolution_hz.
std::string reportJson(const ReportFigures& figures);

} // namespace orvane::report
