/*
 * Turns the report's figures into one line of JSON. Each number is first rounded to the decimals
 * its unit carries, and each optional part appears only when it is set. `ordered_json` keeps the
 * keys in the order they are added.
 */
#include "report/report_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvane::report {
namespace {

// Rounded to what the readings carry, through the decimal text, so that the numbers print
// short (0.123456, not 0.12345600000000001).
double rounded(double value, double step) {
    char text[64];
    // The step sets the number of decimals. For 1e-4, -log10 gives 4, so 12.345678 prints as
    // "12.3457" and is read back as 12.3457.
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(std::lround(-std::log10(step))),
                  value);
    return std::strtod(text, nullptr);
}

nlohmann::ordered_json summaryJson(const Summary& s, double step) {
    nlohmann::ordered_json j;
    j["mean"] = rounded(s.mean, step);
    j["std"] = rounded(s.std, step);
    j["min"] = rounded(s.min, step);
    j["max"] = rounded(s.max, step);
    j["p2p"] = rounded(s.p2p(), step);
    return j;
}

constexpr double kDegrees = 1e-6;
constexpr double kMillimetres = 1e-4;
constexpr double kSeconds = 1e-3;
constexpr double kFraction = 1e-6;
constexpr double kHertz = 1e-6;

} // namespace

std::string reportJson(const ReportFigures& figures) {
    const ReadingFigures& r = figures.readings;
    nlohmann::ordered_json j;
    j["samples"] = r.samples;
    j["start"] = rounded(r.start, kSeconds);
    j["end"] = rounded(r.end, kSeconds);
    // Only the number of gaps goes out, not the gaps themselves.
    j["gaps"] = r.gaps.size();
    j["x"] = summaryJson(r.x, kDegrees);
    j["y"] = summaryJson(r.y, kDegrees);
    j["total"] = summaryJson(r.total, kDegrees);
    j["direction"] = rounded(r.direction, kDegrees);
    if (r.bearing)
        j["bearing"] = rounded(*r.bearing, kDegrees);
    if (r.dx) {
        // `dy` and `d` are dereferenced on the check of `dx` alone, so all three must be set
        // together.
        j["dx_mm"] = summaryJson(*r.dx, kMillimetres);
        j["dy_mm"] = summaryJson(*r.dy, kMillimetres);
        j["d_mm"] = summaryJson(*r.d, kMillimetres);
    }
    if (r.withinTolerance)
        j["within_tolerance"] = rounded(*r.withinTolerance, kFraction);
    if (r.aboveAlarm)
        j["above_alarm"] = rounded(*r.aboveAlarm, kFraction);
    if (figures.spectrum) {
        // `peakFrequency()` is the fitted centre when a peak bin exists, else 0.
        j["frequency_hz"] = rounded(figures.spectrum->peakFrequency(), kHertz);
        j["frequency_resolution_hz"] = rounded(figures.spectrum->resolution, kHertz);
    }
    // `dump()` without an indent writes no line breaks.
    return j.dump();
}

} // namespace orvane::report
