/*
 * Converts tilt readings into a plumb offset for a tower of known height: degrees become H x 1000
 * x tan(angle) millimetres, and atan turns millimetres back into degrees. The lean's direction and
 * its compass bearing are folded into [0, 360). The option parsers share parseFiniteNumber, and
 * each writes its output only on success or one error line on failure. checkGeometry then rejects
 * a tolerance given without a height. allowedMillimetres and toleranceTilt read the parsed
 * TowerGeometry and give a result only when it holds both.
 */
#include "sensor/tower_geometry.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace orvane {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kMillimetresPerMetre = 1000.0;

std::string said(std::string_view option, std::string_view text) {
    std::string s(option);
    s += ' ';
    s.append(text);
    return s;
}

} // namespace

bool parseFiniteNumber(std::string_view text, double& value) {
    // A leading minus is left to from_chars, so negative values reach each caller's own range
    // check.
    if (text.empty() || text.front() == '+')
        return false;
    double parsed = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    // ptr != end rejects trailing text such as "5mm"; isfinite rejects the "inf" and "nan" that
    // from_chars accepts.
    if (ec != std::errc() || ptr != end || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::optional<double> TowerGeometry::allowedMillimetres() const {
    if (!tolerance || !height)
        return std::nullopt;
    if (tolerance->kind == Tolerance::Kind::Fraction)
        return *height * kMillimetresPerMetre / tolerance->value;
    return tolerance->value;
}

std::optional<double> TowerGeometry::toleranceTilt() const {
    const std::optional<double> allowed = allowedMillimetres();
    if (!allowed)
        return std::nullopt;
    // height is known to be set here, because allowedMillimetres returns a value only when both
    // fields are present.
    return tiltForDisplacement(*height, *allowed);
}

double displacementAt(double height, double degrees) {
    return height * kMillimetresPerMetre * std::tan(degrees * kRadiansPerDegree);
}

double tiltForDisplacement(double height, double millimetres) {
    return std::atan(millimetres / (height * kMillimetresPerMetre)) / kRadiansPerDegree;
}

PlumbOffset plumbOffset(double height, double x, double y, double total) {
    return {displacementAt(height, x), displacementAt(height, y), displacementAt(height, total)};
}

double millimetresPerMetre(double total) {
    return kMillimetresPerMetre * std::tan(total * kRadiansPerDegree);
}

double leanDirection(double x, double y) {
    if (x == 0 && y == 0)
        return 0; // atan2 of signed zeros would say 180
    const double phi = std::atan2(y, x) / kRadiansPerDegree;
    // atan2 gives (-180, 180]; -0 and rounding just below 360 both fold to 0.
    const double folded = phi < 0 ? phi + 360.0 : phi;
    return folded >= 360.0 || folded == 0.0 ? 0.0 : folded;
}

double leanBearing(double azimuth, double direction) {
    // fmod keeps the sign of its first argument, so negative results get 360 added: azimuth 10 and
    // direction 350 give -340, which folds to 20.
    const double b = std::fmod(azimuth - direction, 360.0);
    const double folded = b < 0 ? b + 360.0 : b;
    return folded >= 360.0 || folded == 0.0 ? 0.0 : folded;
}

bool parseHeight(std::string_view text, double& height, std::string& error) {
    double value = 0;
    if (!parseFiniteNumber(text, value) || !(value > 0)) {
        error = said("--height", text) + ": expected the sensor's height in metres, above 0";
        return false;
    }
    height = value;
    return true;
}

bool parseTolerance(std::string_view text, Tolerance& tolerance, std::string& error) {
    Tolerance parsed;
    double value = 0;
    bool good = false;
    if (text.starts_with("1/")) {
        parsed.kind = Tolerance::Kind::Fraction;
        good = parseFiniteNumber(text.substr(2), value) && value > 0;
    } else {
        // Any text not starting with "1/" is millimetres, with an optional "mm" suffix: "25mm" and
        // "25" both give 25.
        std::string_view number = text;
        if (number.ends_with("mm"))
            number.remove_suffix(2);
        parsed.kind = Tolerance::Kind::Millimetres;
        good = parseFiniteNumber(number, value) && value > 0;
    }
    if (!good) {
        error = said("--tolerance", text) +
                ": expected 1/N (a fraction of the height, N above 0) or MM (millimetres, "
                "above 0)";
        return false;
    }
    parsed.value = value;
    // The caller's Tolerance is assigned only after the value passes, so on failure it is left
    // unchanged.
    tolerance = parsed;
    return true;
}

bool parseAzimuth(std::string_view text, double& azimuth, std::string& error) {
    double value = 0;
    // Both ends are inclusive, so 0 and 360 are both accepted.
    if (!parseFiniteNumber(text, value) || value < 0 || value > 360) {
        error = said("--azimuth", text) +
                ": expected the compass bearing of the view's +X axis, degrees from 0 to 360";
        return false;
    }
    azimuth = value;
    return true;
}

bool checkGeometry(const TowerGeometry& geometry, std::string& error) {
    // A height without a tolerance passes; only a tolerance without a height fails.
    if (geometry.tolerance && !geometry.height) {
        error = "--tolerance needs --height (the displacement is taken at the sensor's height)";
        return false;
    }
    return true;
}

} // namespace orvane
