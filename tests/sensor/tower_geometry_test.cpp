/*
 * Checks the tower geometry helpers against numbers worked by hand. plumbOffset turns a sensor
 * height and X/Y tilt readouts into a horizontal displacement, while leanDirection and leanBearing
 * turn those readouts into an angle from +X and a compass bearing. TowerGeometry turns a tolerance
 * into allowed millimetres and a tilt once a height is set. The parsers for --height, --tolerance
 * and --azimuth run through a table of good and bad texts, and checkGeometry must refuse a
 * tolerance given without a height.
 */
#include "sensor/tower_geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

// Displacements worked out by hand from tan of the angle (tan 0.2 deg = 0.00349067, tan 0.5 deg =
// 0.00872687, tan 1 deg = 0.01745506).
TEST(TowerGeometry, DisplacementAtHeight) {
    // Height is in metres and displacements in millimetres. For example, 60 m times tan 0.2 deg
    // (0.00349067) is 0.2094 m, the 209.4404 of the first row, and d is hypot(dx, dy), 234.1546
    // there.
    struct Case {
        double height, x, y, total;
        double dx, dy, d;
    };
    const Case cases[] = {
        {60, 0.2, -0.1, 0.2236, 209.4404, -104.7199, 234.1546},
        {60, 0, 0, 0, 0, 0, 0},
        {60, 0.5, 0, 0.5, 523.6121, 0, 523.6121},  // a lean exactly on the X axis
        {0.001, 1, 0, 1, 0.0174551, 0, 0.0174551}, // a sensor 1 mm up
        {1000, 0, -0.5, 0.5, 0, -8726.8678, 8726.8678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.height << " m, " << c.x << ", " << c.y);
        const PlumbOffset o = plumbOffset(c.height, c.x, c.y, c.total);
        // The allowance grows with the displacement: 1e-4 mm for the zero row, but about 0.87 mm
        // for the 8726.87 mm row.
        const double tolerance = 1e-4 * (1 + std::abs(c.d));
        EXPECT_NEAR(o.dx, c.dx, tolerance);
        EXPECT_NEAR(o.dy, c.dy, tolerance);
        EXPECT_NEAR(o.d, c.d, tolerance);
    }
    // 1000 times tan 0.25 deg, the millimetres of lean per metre of height.
    EXPECT_NEAR(millimetresPerMetre(0.25), 4.36335, 1e-5);
    // tiltForDisplacement runs plumbOffset backwards: 209.4404 mm at 60 m gives back the 0.2 deg
    // of the first row.
    EXPECT_NEAR(tiltForDisplacement(60, 209.4404), 0.2, 1e-6);
}

// phi counter-clockwise from +X toward +Y; the bearing clockwise from north, with +X at 30 deg.
TEST(TowerGeometry, DirectionAndBearingInEveryQuadrant) {
    struct Case {
        double x, y, phi, bearing;
    };
    // Each bearing is 30 minus phi, wrapped into [0, 360): phi 90 gives -60, which becomes 300. A
    // zero or negative-zero vector gives phi 0, the same as a lean along +X.
    const Case cases[] = {
        {1, 0, 0, 30},   {0, 1, 90, 300},   {-1, 0, 180, 210},   {0, -1, 270, 120},
        {1, 1, 45, 345}, {-1, 1, 135, 255}, {-1, -1, 225, 165},  {1, -1, 315, 75},
        {0, 0, 0, 30},   {0.3, 0, 0, 30},   {-0.0, -0.0, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        const double phi = leanDirection(c.x, c.y);
        // phi must fall in [0, 360) even for negative zeros and the lower quadrants.
        EXPECT_GE(phi, 0);
        EXPECT_LT(phi, 360);
        EXPECT_NEAR(phi, c.phi, 1e-9);
        EXPECT_NEAR(leanBearing(30, phi), c.bearing, 1e-9);
    }
    // The wrap is exact at both ends, so an azimuth of 360 with phi 0 gives 0, not 360.
    EXPECT_EQ(leanBearing(0, 0), 0);
    EXPECT_EQ(leanBearing(360, 0), 0);
    EXPECT_NEAR(leanBearing(0, 90), 270, 1e-12);
}

TEST(TowerGeometry, ToleranceAsDisplacementAndTilt) {
    TowerGeometry g;
    g.height = 60;
    // A default TowerGeometry has no tolerance, so there are no allowed millimetres even with a
    // height set.
    EXPECT_FALSE(g.allowedMillimetres());
    g.tolerance = Tolerance{Tolerance::Kind::Fraction, 400};
    // 1/400 of 60 m is 0.15 m, which is 150 mm.
    EXPECT_DOUBLE_EQ(*g.allowedMillimetres(), 150);
    EXPECT_NEAR(*g.toleranceTilt(), 0.1432392, 1e-7); // atan(1/400), whatever the height
    g.tolerance = Tolerance{Tolerance::Kind::Millimetres, 120};
    EXPECT_DOUBLE_EQ(*g.allowedMillimetres(), 120);
    EXPECT_NEAR(*g.toleranceTilt(), 0.1145914, 1e-7); // atan(120 mm / 60 m)
    // Once the height is cleared, a millimetre tolerance can no longer be turned into a tilt.
    g.height.reset();
    EXPECT_FALSE(g.toleranceTilt());
}

TEST(TowerGeometry, OptionValues) {
    struct Case {
        const char* option;
        const char* text;
        bool good;
        double value;
    };
    // Heights must be positive, finite, unit-free and have no leading space. Tolerances are 1/N
    // with a positive finite N, or a millimetre count with an optional mm suffix. Azimuths run
    // from 0 to 360 inclusive.
    const Case cases[] = {
        {"--height", "60", true, 60},        {"--height", "0.5", true, 0.5},
        {"--height", "0", false, 0},         {"--height", "-3", false, 0},
        {"--height", "inf", false, 0},       {"--height", "nan", false, 0},
        {"--height", "60m", false, 0},       {"--height", "", false, 0},
        {"--height", " 60", false, 0},       {"--tolerance", "1/400", true, 400},
        {"--tolerance", "1/0.5", true, 0.5}, {"--tolerance", "1/0", false, 0},
        {"--tolerance", "1/-4", false, 0},   {"--tolerance", "1/", false, 0},
        {"--tolerance", "1/inf", false, 0},  {"--tolerance", "2/400", false, 0},
        {"--tolerance", "120", true, 120},   {"--tolerance", "120mm", true, 120},
        {"--tolerance", "12cm", false, 0},   {"--tolerance", "0mm", false, 0},
        {"--tolerance", "mm", false, 0},     {"--azimuth", "0", true, 0},
        {"--azimuth", "30", true, 30},       {"--azimuth", "360", true, 360},
        {"--azimuth", "-1", false, 0},       {"--azimuth", "361", false, 0},
        {"--azimuth", "north", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.option << ' ' << c.text);
        std::string error;
        // Because value starts at -1, a parser that reported success without writing its value
        // would fail the comparison below.
        double value = -1;
        bool good = false;
        if (std::string(c.option) == "--height") {
            good = parseHeight(c.text, value, error);
        } else if (std::string(c.option) == "--azimuth") {
            good = parseAzimuth(c.text, value, error);
        } else {
            Tolerance t;
            good = parseTolerance(c.text, t, error);
            // Only the number is compared (400 for 1/400, 120 for 120mm); the Kind the parser set
            // is not checked.
            value = t.value;
        }
        EXPECT_EQ(good, c.good);
        if (good) {
            EXPECT_EQ(value, c.value);
            EXPECT_TRUE(error.empty());
        } else {
            // One line that names the option.
            EXPECT_EQ(error.rfind(c.option, 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

TEST(TowerGeometry, ToleranceNeedsHeight) {
    TowerGeometry g;
    g.tolerance = Tolerance{Tolerance::Kind::Fraction, 400};
    std::string error;
    // A tolerance alone is refused with a message naming --tolerance; the same geometry passes
    // once a height is given.
    EXPECT_FALSE(checkGeometry(g, error));
    EXPECT_NE(error.find("--tolerance"), std::string::npos);
    g.height = 60;
    EXPECT_TRUE(checkGeometry(g, error));
}

} // namespace
} // namespace orvane
