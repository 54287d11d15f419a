// The trail is fed, turned and cleared on the worker (and the window's) thread while the painter
// composes: every frame the painter sees holds the trail only where some turn of it can be.
#include "render/scene_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace orvane {
namespace {

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 120;
constexpr float kRadius = 0.3f; // of the circle the trail runs on, view units

TEST(SceneOverlaysThreads, PainterSeesTheTrailOnlyWhereItCanBe) {
    SceneRenderer renderer;
    renderer.resize(kWidth, kHeight);
    renderer.applyPreset(kWideView);
    renderer.setToleranceRing(0.6f);
    ASSERT_TRUE(renderer.keepTrail(5.0));
    renderer.setMarker(50.0f, 50.0f, 0x10D010, true); // off the picture
    SceneRenderer plain;
    plain.resize(kWidth, kHeight);
    plain.applyPreset(kWideView);
    plain.setToleranceRing(0.6f);
    plain.setMarker(50.0f, 50.0f, 0x10D010, true);
    const std::uint32_t* scene = plain.frameBits();

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 3000; ++i) {
            const double a = i * 7.0 * std::numbers::pi / 180.0;
            renderer.extendTrail(static_cast<float>(kRadius * std::cos(a)),
                                 static_cast<float>(kRadius * std::sin(a)), (i / 100) * 22.5,
                                 i * 0.02);
            if (i % 250 == 0)
                renderer.clearTrail();
            if (i % 500 == 499)
                renderer.applyPreset(kWideView);
        }
        done = true;
    });
    std::thread window([&] {
        for (int i = 0; !done; ++i)
            renderer.turnTrail(i % 2 == 0 ? 22.5 : -45.0);
    });

    // Pixels of the trail's 3 x 3 brush lie within 2 pixels of the circle, however it is turned.
    const double k = (kHeight + 1) / 2.0 * kWideView.scale;
    const double cx = (kWidth + 1) / 2.0, cy = (kHeight + 1) / 2.0;
    int frames = 0, stray = 0;
    while (!done || frames < 10) {
        const std::uint32_t* frame = renderer.frameBits();
        for (std::int32_t row = 0; row < kHeight; ++row) {
            for (std::int32_t column = 0; column < kWidth; ++column) {
                const std::size_t i = static_cast<std::size_t>(row) * kWidth + column;
                if (frame[i] == scene[i])
                    continue;
                const double r = std::hypot(column + 0.5 - cx, row + 0.5 - cy);
                stray += std::fabs(r - k * kRadius) > 2.5;
            }
        }
        ++frames;
    }
    worker.join();
    window.join();
    EXPECT_EQ(stray, 0) << "over " << frames << " frames";
}

} // namespace
} // namespace orvane
