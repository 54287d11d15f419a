// The view at the dialog's picture size: rendering a preset, composing a frame, and a plain
// copy of the same bytes as the yardstick for compose; and the trail at its cost to a frame,
// to a sample and to a rotate press.

#include "render/scene_renderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t kWidth = 467;
constexpr std::int32_t kHeight = 475;

void renderPreset(benchmark::State& state, const orvane::ViewPreset& preset) {
    orvane::SceneRenderer renderer;
    renderer.resize(kWidth, kHeight);
    for (auto _ : state) {
        renderer.applyPreset(preset);
        benchmark::DoNotOptimize(renderer.scenePixels());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

void BM_RenderWide(benchmark::State& state) {
    renderPreset(state, orvane::kWideView);
}
void BM_RenderClose(benchmark::State& state) {
    renderPreset(state, orvane::kCloseView);
}

// Both markers inside the picture: one copy and four diamond fills, the most a paint does.
void BM_Compose(benchmark::State& state) {
    orvane::SceneRenderer renderer;
    renderer.resize(kWidth, kHeight);
    renderer.applyPreset(orvane::kWideView);
    renderer.setMarker(0.25f, 0.15f, 0x10D010, true);
    renderer.setMarker(-0.3f, 0.4f, orvane::kMarkColour, false);
    for (auto _ : state) {
        renderer.compose();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

// A 600 s trail at 50 samples a second that wanders over the whole wide view (a slow spiral in
// and out), so composing blends a layer as large as the picture: the most a trail costs.
constexpr int kTrailSamples = 600 * 50;
void feedTrail(orvane::SceneRenderer& renderer, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        const double t = i * 0.02;
        const double r = 0.5 + 0.45 * std::sin(t / 97.0);
        renderer.extendTrail(static_cast<float>(r * std::cos(t / 1.3)),
                             static_cast<float>(r * std::sin(t / 1.3)), 0.0, t);
    }
}

void withTrail(orvane::SceneRenderer& renderer) {
    renderer.resize(kWidth, kHeight);
    renderer.keepTrail(600.0);
    renderer.applyPreset(orvane::kWideView);
    renderer.setMarker(0.25f, 0.15f, 0x10D010, true);
    renderer.setMarker(-0.3f, 0.4f, orvane::kMarkColour, false);
    feedTrail(renderer, 0, kTrailSamples);
}

void BM_ComposeWithTrail(benchmark::State& state) {
    orvane::SceneRenderer renderer;
    withTrail(renderer);
    for (auto _ : state) {
        renderer.compose();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}

// One sample more on a full trail: its segment, and dropping the oldest point.
void BM_ExtendTrail(benchmark::State& state) {
    orvane::SceneRenderer renderer;
    withTrail(renderer);
    int next = kTrailSamples;
    for (auto _ : state)
        feedTrail(renderer, next++, 1);
}

// What each sample costs the viewer with a full trail: one more point, then a frame. Every
// 469th (9.4 s of samples) the fade moves on a step and the frame blends the whole trail anew.
void BM_FrameWithTrail(benchmark::State& state) {
    orvane::SceneRenderer renderer;
    withTrail(renderer);
    int next = kTrailSamples;
    for (auto _ : state) {
        feedTrail(renderer, next++, 1);
        renderer.compose();
        benchmark::ClobberMemory();
    }
}

// A rotate press: the whole layer redrawn from 30,000 points.
void BM_TurnTrail(benchmark::State& state) {
    orvane::SceneRenderer renderer;
    withTrail(renderer);
    for (auto _ : state)
        renderer.turnTrail(22.5);
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::vector<std::uint32_t> from(bytes / 4, 0x808080);
    std::vector<std::uint32_t> to(bytes / 4);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

} // namespace

BENCHMARK(BM_RenderWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeWithTrail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtendTrail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithTrail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurnTrail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
