// The tolerance ring and the trail: where they are drawn, in what colour, how the trail fades,
// turns, breaks and is forgotten, and that without them the picture is the plain one.
#include "render/scene_renderer.h"
#include "sensor/tilt_readout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

namespace orvane {
namespace {

constexpr std::int32_t kW = 467, kH = 475; // the viewer's picture
constexpr double kDeg = std::numbers::pi / 180.0;

std::vector<std::uint32_t> frameOf(SceneRenderer& renderer) {
    const std::uint32_t* bits = renderer.frameBits();
    return {bits, bits + static_cast<std::size_t>(renderer.width()) * renderer.height()};
}

// The pixel (column, row from the bottom) a point v view units from the centre falls in, worked
// out from the picture alone: one view unit is (height + 1) / 2 x scale pixels, and the centre
// sits at ((width + 1) / 2, (height + 1) / 2) pixels from the bottom-left corner.
struct Cell {
    std::int32_t column, row;
};
Cell cellOf(double x, double y, const ViewPreset& preset, std::int32_t w = kW,
            std::int32_t h = kH) {
    const double k = (h + 1) / 2.0 * preset.scale;
    return {static_cast<std::int32_t>(std::floor(k * x + (w + 1) / 2.0)),
            static_cast<std::int32_t>(std::floor(k * y + (h + 1) / 2.0))};
}

std::uint32_t pixelAt(const std::vector<std::uint32_t>& frame, Cell c, std::int32_t w = kW) {
    return frame[static_cast<std::size_t>(c.row) * w + c.column];
}

// How much of the trail's colour a pixel shows over the scene grey under it: 0 for none, near 1
// for the colour itself. Greys have equal channels; the trail's violet lifts blue over green.
double trailStrength(std::uint32_t pixel, std::uint32_t scene) {
    const double lift =
        static_cast<double>(pixel & 0xFF) - static_cast<double>((pixel >> 8) & 0xFF);
    const double full =
        static_cast<double>(kTrailColour & 0xFF) - static_cast<double>((kTrailColour >> 8) & 0xFF);
    return pixel == scene ? 0.0 : lift / full;
}

// The centre cell of the live marker the renderer draws for (x, y): the middle of its coloured
// pixels, alone on an otherwise plain picture.
Cell markerCentre(float x, float y, const ViewPreset& preset) {
    SceneRenderer renderer;
    renderer.resize(kW, kH);
    renderer.applyPreset(preset);
    renderer.setMarker(x, y, 0x123456, true);
    const std::vector<std::uint32_t> frame = frameOf(renderer);
    long long columns = 0, rows = 0, count = 0;
    for (std::int32_t row = 0; row < kH; ++row)
        for (std::int32_t column = 0; column < kW; ++column)
            if (frame[static_cast<std::size_t>(row) * kW + column] == 0x123456) {
                columns += column;
                rows += row;
                ++count;
            }
    EXPECT_EQ(count, 2 * 12 * 12 - 2 * 12 + 1) << "the whole diamond, unclipped";
    return {static_cast<std::int32_t>(columns / count), static_cast<std::int32_t>(rows / count)};
}

// A unit tilt vector leaning `total` degrees from the tower axis c1, toward the direction phi on
// the top view (phi from +X toward +Y): its marker is at sin(total) (cos phi, sin phi).
void tiltVector(double total, double phi, float tilt[3]) {
    tilt[0] = static_cast<float>(-std::sin(total * kDeg) * std::cos(phi * kDeg));
    tilt[1] = static_cast<float>(std::cos(total * kDeg));
    tilt[2] = static_cast<float>(std::sin(total * kDeg) * std::sin(phi * kDeg));
}

// ---------------------------------------------------------------------------------------------
// Without the overlays

TEST(SceneOverlays, WithoutThemThePictureIsThePlainOne) {
    for (const ViewPreset* preset : {&kWideView, &kCloseView}) {
        SceneRenderer plain;
        plain.resize(kW, kH);
        plain.applyPreset(*preset);
        plain.setMarker(0.01f, -0.02f, 0x10D010, true);
        const std::vector<std::uint32_t> expected = frameOf(plain);

        // A ring set and taken away again, a trail kept but never fed, a trail switched off.
        SceneRenderer other;
        other.resize(kW, kH);
        ASSERT_TRUE(other.keepTrail(60));
        other.setToleranceRing(0.01f);
        other.setToleranceRing(0.0f);
        other.applyPreset(*preset);
        other.setMarker(0.01f, -0.02f, 0x10D010, true);
        other.turnTrail(22.5);
        other.clearTrail();
        EXPECT_TRUE(frameOf(other) == expected);

        SceneRenderer off;
        off.resize(kW, kH);
        ASSERT_TRUE(off.keepTrail(60));
        ASSERT_TRUE(off.keepTrail(0));
        EXPECT_FALSE(off.keepsTrail());
        off.applyPreset(*preset);
        off.setMarker(0.01f, -0.02f, 0x10D010, true);
        off.extendTrail(0.02f, 0.0f, 0.0, 1.0); // no trail kept: nothing
        off.extendTrail(0.0f, 0.02f, 0.0, 1.1);
        EXPECT_EQ(off.trailPoints(), 0u);
        EXPECT_TRUE(frameOf(off) == expected);
    }
}

TEST(SceneOverlays, TrailLengthsOutsideTheRangeAreRefused) {
    struct Case {
        double seconds;
        bool accepted, kept;
    };
    const Case cases[] = {{0.0, true, false},
                          {0.001, true, true},
                          {3600.0, true, true},
                          {3600.001, false, false},
                          {-1.0, false, false},
                          {std::numeric_limits<double>::quiet_NaN(), false, false},
                          {std::numeric_limits<double>::infinity(), false, false}};
    for (const Case& c : cases) {
        SceneRenderer renderer;
        renderer.resize(40, 30);
        EXPECT_EQ(renderer.keepTrail(c.seconds), c.accepted) << c.seconds;
        EXPECT_EQ(renderer.keepsTrail(), c.kept) << c.seconds;
    }
}

// ---------------------------------------------------------------------------------------------
// The tolerance ring

// The reading the sensor gives for a lean of exactly the tolerance puts the live marker's centre
// on the ring, in every direction and both presets; a lean 10 % less or more does not.
TEST(SceneOverlays, AMarkerAtTheToleranceTiltLiesOnTheRing) {
    struct Case {
        const ViewPreset* preset;
        double tilt; // degrees
    };
    // 0.573 degrees is 1/100 of the height; 0.955 is 1 m at 60 m; 3 and 30 degrees are far out.
    const Case cases[] = {{&kCloseView, 0.573}, {&kCloseView, 0.955}, {&kCloseView, 3.0},
                          {&kWideView, 3.0},    {&kWideView, 30.0},   {&kWideView, 60.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tilt << " degrees, scale " << c.preset->scale);
        SceneRenderer renderer;
        renderer.resize(kW, kH);
        renderer.applyPreset(*c.preset);
        renderer.setToleranceRing(markerRadiusForTilt(c.tilt));
        renderer.setMarker(50.0f, 50.0f, 0x10D010, true); // out of the picture
        const std::vector<std::uint32_t> frame = frameOf(renderer);
        // Leans 10 % off are told apart where that is more than the ring's width and a pixel.
        const double ringPixels = (kH + 1) / 2.0 * c.preset->scale * std::sin(c.tilt * kDeg);
        const std::vector<double> factors =
            0.1 * ringPixels > 2.5 ? std::vector<double>{1.0, 0.9, 1.1} : std::vector<double>{1.0};
        for (double phi = 0.0; phi < 360.0; phi += 27.5) {
            for (const double factor : factors) {
                float tilt[3];
                tiltVector(c.tilt * factor, phi, tilt);
                const TiltReadout r = readTilt(tilt, 1.0f);
                ASSERT_NEAR(r.totalTilt, c.tilt * factor, 1e-3);
                const Cell centre = markerCentre(r.markerX, r.markerY, *c.preset);
                EXPECT_EQ(pixelAt(frame, centre) == kToleranceColour, factor == 1.0)
                    << "direction " << phi << ", " << factor << " x the tolerance";
            }
        }
    }
}

// A ring of radius r pixels and 3 pixels' width: about 6 pi r pixels, all in the ring's own colour,
// everything else as the plain scene has it; none where the ring falls outside the picture.
TEST(SceneOverlays, TheRingIsAThreePixelCircleInItsOwnColour) {
    struct Case {
        const ViewPreset* preset;
        double tilt;
        double radiusPixels; // (475 + 1) / 2 x scale x sin(tilt); 0: outside the picture
    };
    const Case cases[] = {{&kCloseView, 0.955, 39.67},
                          {&kWideView, 0.955, 3.77},
                          {&kWideView, 45.0, 159.87},
                          {&kCloseView, 10.0, 0.0}}; // 413 pixels: past the corners
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tilt << " degrees, scale " << c.preset->scale);
        SceneRenderer plain;
        plain.resize(kW, kH);
        plain.applyPreset(*c.preset);
        plain.setMarker(50.0f, 50.0f, 0, true); // none hides the ring's middle
        SceneRenderer renderer;
        renderer.resize(kW, kH);
        renderer.setToleranceRing(markerRadiusForTilt(c.tilt));
        renderer.applyPreset(*c.preset); // the ring stays through a change of preset
        renderer.setMarker(50.0f, 50.0f, 0, true);
        EXPECT_FLOAT_EQ(renderer.toleranceRing(), markerRadiusForTilt(c.tilt));
        const std::vector<std::uint32_t> frame = frameOf(renderer);
        const std::vector<std::uint32_t> scene = frameOf(plain);
        int ring = 0, other = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (frame[i] == scene[i])
                continue;
            ++(frame[i] == kToleranceColour ? ring : other);
        }
        EXPECT_EQ(other, 0);
        EXPECT_NEAR(ring, 6.0 * std::numbers::pi * c.radiusPixels,
                    0.1 * 6.0 * std::numbers::pi * c.radiusPixels + 8.0);
    }
}

TEST(SceneOverlays, RingRadiiThatAreNoneDrawNothing) {
    SceneRenderer plain;
    plain.resize(120, 90);
    plain.applyPreset(kCloseView);
    for (const float radius : {0.0f, -0.01f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), 1e30f}) {
        SceneRenderer renderer;
        renderer.resize(120, 90);
        renderer.applyPreset(kCloseView);
        renderer.setToleranceRing(radius);
        EXPECT_TRUE(frameOf(renderer) == frameOf(plain)) << radius;
    }
}

// ---------------------------------------------------------------------------------------------
// The trail

// A renderer with a trail, the markers out of the way, and its plain twin to compare with.
struct TrailFixture {
    SceneRenderer renderer, plain;
    const ViewPreset* preset;
    explicit TrailFixture(double seconds, const ViewPreset& p = kWideView) : preset(&p) {
        for (SceneRenderer* r : {&renderer, &plain}) {
            r->resize(kW, kH);
            r->applyPreset(p);
            r->setMarker(50.0f, 50.0f, 0x10D010, true);
        }
        EXPECT_TRUE(renderer.keepTrail(seconds));
    }
    // The trail's strength at view position (x, y).
    double strength(double x, double y) {
        const Cell c = cellOf(x, y, *preset);
        return trailStrength(pixelAt(frameOf(renderer), c), pixelAt(frameOf(plain), c));
    }
    // Points along the straight line from (x0, y0) to (x1, y1), 50 a second from `start`.
    double stroke(double x0, double y0, double x1, double y1, double start, int points = 26) {
        for (int i = 0; i < points; ++i) {
            const double f = static_cast<double>(i) / (points - 1);
            renderer.extendTrail(static_cast<float>(x0 + f * (x1 - x0)),
                                 static_cast<float>(y0 + f * (y1 - y0)), 0.0, start + i * 0.02);
        }
        return start + (points - 1) * 0.02;
    }
};

TEST(SceneOverlays, TheTrailJoinsThePointsUnderTheMarkers) {
    TrailFixture t(60);
    // Two points only, 20 ms apart: the line between them is drawn in full colour.
    t.renderer.extendTrail(-0.4f, 0.1f, 0.0, 5.0);
    t.renderer.extendTrail(0.4f, 0.1f, 0.0, 5.02);
    for (const double x : {-0.4, -0.2, 0.0, 0.2, 0.4})
        EXPECT_NEAR(t.strength(x, 0.1), 1.0, 0.01) << x;
    EXPECT_EQ(t.strength(0.0, 0.15), 0.0);
    EXPECT_EQ(t.strength(0.0, 0.05), 0.0);

    // The markers go on top: the live marker's diamond covers the trail at its end.
    t.renderer.setMarker(0.4f, 0.1f, 0x10D010, true);
    t.renderer.setMarker(-0.4f, 0.1f, kMarkColour, false);
    const std::vector<std::uint32_t> frame = frameOf(t.renderer);
    EXPECT_EQ(pixelAt(frame, cellOf(0.4, 0.1, kWideView)), 0x10D010u);
    EXPECT_EQ(pixelAt(frame, cellOf(-0.4, 0.1, kWideView)), kMarkColour);
    EXPECT_NEAR(t.strength(0.0, 0.1), 1.0, 0.01);
}

// Older is fainter: three strokes, 0, 20 and 40 seconds before the newest point of a 60-second
// trail; one more point 30 seconds later puts the oldest out of the trail.
TEST(SceneOverlays, OlderPartsAreFainterAndLeaveAfterTheTrailsLength) {
    TrailFixture t(60);
    t.stroke(-0.5, 0.3, 0.5, 0.3, 1000.0);
    t.stroke(-0.5, 0.0, 0.5, 0.0, 1020.0);
    const double newest = t.stroke(-0.5, -0.3, 0.5, -0.3, 1040.0);
    const double oldest = t.strength(0.25, 0.3);
    const double middle = t.strength(0.25, 0.0);
    const double young = t.strength(0.25, -0.3);
    EXPECT_NEAR(young, 1.0, 0.01);
    EXPECT_GT(oldest, 0.2);
    EXPECT_LT(oldest + 0.1, middle);
    EXPECT_LT(middle + 0.1, young);

    t.renderer.extendTrail(0.0f, -0.6f, 0.0, newest + 30.0);
    EXPECT_EQ(t.strength(0.25, 0.3), 0.0) << "more than 60 s old";
    EXPECT_GT(t.strength(0.25, 0.0), 0.0);
    EXPECT_LT(t.strength(0.25, 0.0), middle) << "faded further";
    EXPECT_NEAR(t.strength(0.0, -0.6), 1.0, 0.01);
}

// Readings more than a second apart are not joined (a gap in the readings is no path); closer
// ones are, however fast they come, and the newest is always where the trail ends.
TEST(SceneOverlays, GapsBreakTheTrailAndFastPointsAreThinned) {
    TrailFixture t(600);
    t.renderer.extendTrail(-0.5f, 0.0f, 0.0, 10.0);
    t.renderer.extendTrail(-0.1f, 0.0f, 0.0, 10.9); // joined
    t.renderer.extendTrail(0.1f, 0.0f, 0.0, 12.0);  // 1.1 s later: a new start
    t.renderer.extendTrail(0.5f, 0.0f, 0.0, 12.02);
    EXPECT_GT(t.strength(-0.3, 0.0), 0.9);
    EXPECT_EQ(t.strength(0.0, 0.0), 0.0);
    EXPECT_GT(t.strength(0.3, 0.0), 0.9);

    // 2000 points in 2 s along a circle: at most 100 a second are kept, and the drawn path
    // reaches the last of them.
    t.renderer.clearTrail();
    for (int i = 0; i < 2000; ++i) {
        const double a = i * 0.18 * kDeg;
        t.renderer.extendTrail(static_cast<float>(0.5 * std::cos(a)),
                               static_cast<float>(0.5 * std::sin(a)), 0.0, 20.0 + i * 0.001);
    }
    EXPECT_LE(t.renderer.trailPoints(), 202u);
    EXPECT_GE(t.renderer.trailPoints(), 190u);
    const double last = 1999 * 0.18 * kDeg;
    EXPECT_GT(t.strength(0.5 * std::cos(last), 0.5 * std::sin(last)), 0.9);
    EXPECT_GT(t.strength(0.0, 0.5), 0.5);
}

// A long run at 50 points a second keeps the trail's length and no more.
TEST(SceneOverlays, ALongRunKeepsOnlyTheTrailsLength) {
    TrailFixture t(10);
    for (int i = 0; i < 50 * 100; ++i) {
        const double a = i * 2.0 * kDeg;
        t.renderer.extendTrail(static_cast<float>(0.3 * std::cos(a)),
                               static_cast<float>(0.3 * std::sin(a)), 0.0, i * 0.02);
    }
    EXPECT_NEAR(static_cast<double>(t.renderer.trailPoints()), 501.0, 1.0);
}

TEST(SceneOverlays, ALostSensorClearsTheTrail) {
    TrailFixture t(60);
    t.stroke(-0.5, 0.2, 0.5, 0.2, 0.0);
    ASSERT_GT(t.strength(0.0, 0.2), 0.9);
    t.renderer.clearTrail();
    EXPECT_EQ(t.renderer.trailPoints(), 0u);
    EXPECT_TRUE(frameOf(t.renderer) == frameOf(t.plain));
    // The next reading starts a new trail at once, whatever time its clock says.
    t.renderer.extendTrail(0.3f, -0.3f, 0.0, 5.0);
    t.renderer.extendTrail(0.3f, -0.1f, 0.0, 5.02);
    EXPECT_GT(t.strength(0.3, -0.2), 0.9);
    EXPECT_EQ(t.strength(0.0, 0.2), 0.0);
}

// The trail turns with the view, as the live marker does; a point seen at another view angle
// than the trail's (a turn under way) lands where that angle puts it.
TEST(SceneOverlays, TheTrailTurnsWithTheView) {
    TrailFixture t(60);
    t.stroke(0.2, 0.0, 0.6, 0.0, 0.0);
    ASSERT_GT(t.strength(0.4, 0.0), 0.9);
    t.renderer.turnTrail(90.0);
    EXPECT_EQ(t.strength(0.4, 0.0), 0.0);
    EXPECT_GT(t.strength(0.0, 0.4), 0.9);
    t.renderer.turnTrail(-135.0); // now at -45 degrees
    EXPECT_GT(t.strength(0.4 * std::cos(45 * kDeg), -0.4 * std::sin(45 * kDeg)), 0.9);
    EXPECT_EQ(t.strength(0.0, 0.4), 0.0);

    // The trail is at -45 degrees; a position seen at view angle 45 is turned back by 90 first.
    t.renderer.extendTrail(0.0f, 0.5f, 45.0, 2.0);
    EXPECT_GT(t.strength(0.5, 0.0), 0.9);
    EXPECT_EQ(t.strength(0.0, 0.5), 0.0);
}

// A change of zoom or size redraws the trail at the same view positions.
TEST(SceneOverlays, TheTrailStaysPutThroughPresetsAndSizes) {
    TrailFixture t(60);
    t.stroke(0.0, -0.05, 0.05, -0.05, 0.0);
    t.renderer.applyPreset(kCloseView);
    t.plain.applyPreset(kCloseView);
    t.preset = &kCloseView;
    EXPECT_GT(t.strength(0.025, -0.05), 0.9);
    EXPECT_EQ(t.strength(0.025, -0.03), 0.0);

    for (SceneRenderer* r : {&t.renderer, &t.plain})
        r->resize(200, 150);
    const Cell c = cellOf(0.025, -0.05, kCloseView, 200, 150);
    EXPECT_GT(
        trailStrength(pixelAt(frameOf(t.renderer), c, 200), pixelAt(frameOf(t.plain), c, 200)),
        0.9);
}

// Positions far outside the picture, or not numbers, draw nothing wrong and take no time.
TEST(SceneOverlays, OutlandishPositionsAreClippedOrIgnored) {
    TrailFixture t(60);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    t.renderer.extendTrail(nan, 0.0f, 0.0, 1.0);
    t.renderer.extendTrail(0.0f, 0.0f, 0.0, nan);
    t.renderer.extendTrail(0.0f, 0.0f, std::numeric_limits<double>::infinity(), 1.0);
    EXPECT_EQ(t.renderer.trailPoints(), 0u);
    t.renderer.extendTrail(-1e30f, 0.2f, 0.0, 1.0);
    t.renderer.extendTrail(1e30f, 0.2f, 0.0, 1.02);
    EXPECT_GT(t.strength(0.0, 0.2), 0.9) << "the part inside the picture";
    EXPECT_EQ(t.strength(0.0, 0.1), 0.0);
}

// Days of running: the trail's times stay exact enough to fade, however far the clock has gone.
TEST(SceneOverlays, TheTrailFadesAlikeAfterDaysOfRunning) {
    for (const double start : {0.0, 1e5, 3e6}) {
        SCOPED_TRACE(start);
        // Their middles are 1.85 s and 0.25 s older than the newest point of a 4-second trail.
        TrailFixture t(4);
        t.stroke(-0.5, 0.3, 0.5, 0.3, start);
        t.stroke(-0.5, -0.3, 0.5, -0.3, start + 1.6);
        const double older = t.strength(0.0, 0.3);
        EXPECT_GT(older, 0.55);
        EXPECT_LT(older, 0.7);
        EXPECT_GT(t.strength(0.0, -0.3), 0.9);
    }
    // A clock that jumps by more than the layer's float keeps: old pixels go, new ones show.
    TrailFixture t(60);
    t.stroke(-0.5, 0.3, 0.5, 0.3, 0.0);
    t.stroke(-0.5, -0.3, 0.5, -0.3, 40000.0);
    EXPECT_EQ(t.strength(0.0, 0.3), 0.0);
    EXPECT_NEAR(t.strength(0.0, -0.3), 1.0, 0.01);
}

} // namespace
} // namespace orvane
