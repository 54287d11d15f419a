#pragma once

// The tower's geometry: how far the sensor is off plumb, in millimetres and which way, for a tower
// taken as straight and turning about its base.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The allowed displacement from plumb: a fraction of the height (1/N) or millimetres.
struct Tolerance {
    enum class Kind { Fraction, Millimetres };
    Kind kind = Kind::Millimetres;
    double value = 0; // N of 1/N, or millimetres
};

// --height, --tolerance and --azimuth as given (each optional).
struct TowerGeometry {
    std::optional<double> height; // metres above the base, > 0
    std::optional<Tolerance> tolerance;
    std::optional<double> azimuth; // compass bearing of the view's +X axis, degrees

    // The allowed displacement d in millimetres; nullopt without a tolerance or a height.
    std::optional<double> allowedMillimetres() const;
    // The total tilt in degrees at which d equals the allowed displacement; nullopt likewise.
    std::optional<double> toleranceTilt() const;
};

// The sensor's displacement from plumb at height `height` (m) for the readings X^, Y^ and Total
// in degrees: dx = H tan X^, dy = H tan Y^, d = H tan Total, in millimetres.
struct PlumbOffset {
    double dx = 0, dy = 0, d = 0;
};
PlumbOffset plumbOffset(double height, double x, double y, double total);
// The tilt in millimetres per metre of height: 1000 tan Total.
double millimetresPerMetre(double total);
// Millimetres at height H (m) for a tilt in degrees, and the tilt for a displacement.
double displacementAt(double height, double degrees);
double tiltForDisplacement(double height, double millimetres);

// The lean's direction on the top view, phi = atan2(Y^, X^), counter-clockwise from +X toward +Y,
// in [0, 360); 0 for no lean.
double leanDirection(double x, double y);
// Its compass bearing when the view's +X axis points to `azimuth`: (azimuth - phi) mod 360, in
// [0, 360).
double leanBearing(double azimuth, double direction);

// The option values. Each returns false with one line in `error` naming the option.
// --height M: metres, > 0 and finite.
bool parseHeight(std::string_view text, double& height, std::string& error);
// --tolerance 1/N (N > 0) or --tolerance MM[mm] (> 0).
bool parseTolerance(std::string_view text, Tolerance& tolerance, std::string& error);
// --azimuth DEG: 0 to 360.
bool parseAzimuth(std::string_view text, double& azimuth, std::string& error);
// What the options need of each other: a tolerance is a displacement at a height, so it needs
// --height.
bool checkGeometry(const TowerGeometry& geometry, std::string& error);

// A finite decimal number and nothing else (no blanks, no trailing characters).
bool parseFiniteNumber(std::string_view text, double& value);

} // namespace orvane
