/*
 * Checks the text of `--alarm` and `--rate` and turns it into a number. Each error is one line
 * that starts with the option and the text given.
 */
#include "report/report_options.h"

#include "sensor/tower_geometry.h"

namespace orvane::report {

bool parseReportAlarm(std::string_view text, std::optional<double> height, double& degrees,
                      std::string& error) {
    const std::string said = "--alarm " + std::string(text);
    double value = 0;
    // The suffix is matched only in lower case. "5mm" with a height becomes the tilt that gives 5
    // mm at that height.
    if (text.ends_with("mm")) {
        if (!parseFiniteNumber(text.substr(0, text.size() - 2), value) || !(value > 0)) {
            error = said + ": expected degrees of total tilt, or millimetres from plumb as MMmm";
            return false;
        }
        if (!height) {
            error = said + ": millimetres need --height (the displacement is taken at the "
                           "sensor's height)";
            return false;
        }
        degrees = tiltForDisplacement(*height, value);
        return true;
    }
    // The negated comparisons also turn away NaN. Only plain degrees have the upper bound of 90;
    // millimetres have none.
    if (!parseFiniteNumber(text, value) || !(value > 0) || !(value < 90)) {
        error = said + ": expected degrees of total tilt (above 0, below 90), or millimetres "
                       "from plumb as MMmm";
        return false;
    }
    degrees = value;
    return true;
}

bool parseReportRate(std::string_view text, double& rate, std::string& error) {
    double value = 0;
    // 10000 is accepted; 10000.5 is refused.
    if (!parseFiniteNumber(text, value) || !(value > 0) || value > 10000) {
        error = "--rate " + std::string(text) +
                ": expected the recording's frames per second, above 0 and at most 10000";
        return false;
    }
    rate = value;
    return true;
}

} // namespace orvane::report
