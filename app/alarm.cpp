/*
 * Turns the --alarm text into AlarmOptions, converts these into tilt levels in degrees using the
 * tower geometry, and decides on raising and clearing for each live reading. parseAlarm checks
 * only the text. alarmLevels adds what the geometry gives and produces the degree thresholds that
 * Alarm compares, with a gap between raise and clear so the alarm does not flicker.
 */
#include "app/alarm.h"

#include <cmath>

namespace orvane {
namespace {

// "tolerance" clears this far below the tolerance.
constexpr double kToleranceClear = 0.9;
// The default gap for degrees: "2" raises above 2 and clears below 1.75.
constexpr double kDefaultDegreesClear = 0.25;

bool readDegrees(std::string_view text, double& value) {
    // Accepts 0 up to, but not including, 180.
    return parseFiniteNumber(text, value) && value >= 0 && value < 180;
}

bool readMillimetres(std::string_view text, double& value) {
    // Needs the "mm" suffix and a number above 0: "50mm" reads 50, while "mm" and "0mm" are
    // refused.
    return text.ends_with("mm") && parseFiniteNumber(text.substr(0, text.size() - 2), value) &&
           value > 0;
}

} // namespace

bool parseAlarm(std::string_view text, AlarmOptions& alarm, std::string& error) {
    AlarmOptions parsed;
    // The text is split at the first colon; without a colon, second is empty and the default clear
    // is used.
    const std::size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::string_view second =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    bool good = false;
    // Only the exact text "tolerance" matches; "tolerance:..." falls through to the degrees
    // branch, where it fails to read.
    if (text == "tolerance") {
        parsed.kind = AlarmOptions::Kind::Tolerance;
        good = true;
    } else if (first.ends_with("mm")) {
        parsed.kind = AlarmOptions::Kind::Millimetres;
        // The comma expression stores the default clear and yields true. "50mm" gives clear 45,
        // "50mm:40mm" gives 40, and "50mm:60mm" fails the final comparison.
        good = readMillimetres(first, parsed.threshold) &&
               (colon == std::string_view::npos
                    ? (parsed.clear = parsed.threshold * kToleranceClear, true)
                    : readMillimetres(second, parsed.clear)) &&
               parsed.clear < parsed.threshold;
    } else {
        good = readDegrees(first, parsed.threshold) &&
               (colon == std::string_view::npos
                    ? (parsed.clear = parsed.threshold - kDefaultDegreesClear, true)
                    : readDegrees(second, parsed.clear)) &&
               parsed.clear < parsed.threshold;
    }
    if (!good) {
        error = "--alarm " + std::string(text) +
                ": expected DEG[:CLEAR] (degrees from 0 to 180), MMmm[:MMmm] (a displacement) "
                "or tolerance, CLEAR below the threshold";
        return false;
    }
    alarm = parsed;
    return true;
}

bool alarmLevels(const AlarmOptions& alarm, const TowerGeometry& geometry, AlarmLevels& levels,
                 std::string& error) {
    AlarmLevels l;
    l.hold = alarm.hold;
    switch (alarm.kind) {
    case AlarmOptions::Kind::Degrees:
        l.raiseAbove = alarm.threshold;
        l.clearBelow = alarm.clear;
        break;
    case AlarmOptions::Kind::Millimetres:
        if (!geometry.height) {
            error = "--alarm in mm needs --height (the displacement is taken at the sensor's "
                    "height)";
            return false;
        }
        l.height = geometry.height;
        // Millimetre levels are turned into degrees at the sensor's height, so Alarm compares
        // totals in one unit.
        l.raiseAbove = tiltForDisplacement(*geometry.height, alarm.threshold);
        l.clearBelow = tiltForDisplacement(*geometry.height, alarm.clear);
        break;
    case AlarmOptions::Kind::Tolerance: {
        const std::optional<double> allowed = geometry.allowedMillimetres();
        if (!allowed) {
            error = "--alarm tolerance needs --tolerance and --height";
            return false;
        }
        l.height = geometry.height;
        l.raiseAbove = tiltForDisplacement(*geometry.height, *allowed);
        // Clears at 90 % of the allowed displacement.
        l.clearBelow = tiltForDisplacement(*geometry.height, *allowed * kToleranceClear);
        break;
    }
    }
    levels = l;
    return true;
}

bool Alarm::reading(double seconds, double total) {
    if (!active_) {
        // Written as a negation, so a NaN total counts as not above and restarts the hold.
        if (!(total > levels_.raiseAbove)) {
            aboveSince_.reset();
            return false;
        }
        if (!aboveSince_)
            aboveSince_ = seconds;
        // With hold 5 and the first reading above at 10 s, a reading at 14 s returns false and one
        // at 15 s raises; hold 0 raises on the first reading above.
        if (seconds - *aboveSince_ < levels_.hold)
            return false;
        active_ = true;
        return true;
    }
    // Between clearBelow and raiseAbove, an active alarm stays raised.
    if (total < levels_.clearBelow) {
        active_ = false;
        aboveSince_.reset();
        return true;
    }
    return false;
}

void Alarm::state(ReadingState state) {
    // Only the hold restarts; an alarm that is active stays active through an outage.
    if (state != ReadingState::Live)
        aboveSince_.reset();
}

} // namespace orvane
