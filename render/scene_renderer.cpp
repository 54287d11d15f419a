#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

namespace orvane {
namespace {

void* mallocPixels(std::size_t bytes) {
    return std::malloc(bytes);
}

// The ring test in single precision throughout: t is stored as a float and |t - R| x scale is
// float arithmetic, so a pixel lands on the same side of a ring edge on every build.
bool onRing(float rho, const std::int32_t radii[4], float scale) {
    const float t = rho * 1000.0f;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t ring = radii[i];
        if (ring == 0)
            return false;
        const float distance = std::fabs(t - static_cast<float>(ring));
        const float weighted = distance * scale;
        if (weighted < 6.0f)
            return true;
    }
    return false;
}

// Centre column (or row) of a marker: truncate(k x v + centre) in single precision, admitted
// when 0 < cell < limit. Testing the float before truncating answers the same for every
// position inside the picture and keeps huge or NaN positions away from the int conversion.
bool markerCell(float k, float v, float centre, std::int32_t limit, std::int32_t& cell) {
    const float offset = k * v;
    const float at = offset + centre;
    if (!(at >= 1.0f && static_cast<double>(at) < static_cast<double>(limit)))
        return false;
    cell = static_cast<std::int32_t>(at);
    return true;
}

// Squared view distances outside which no ring can claim a pixel, so the exact ring test,
// with its square root, runs only near a ring. The bands are widened by 1e-4 of their edges,
// far more than the few float roundings between a squared distance and the ring test.
struct RingBands {
    bool usable = false; // false: run the exact test for every pixel
    int count = 0;
    double low[4] = {};
    double high[4] = {};

    RingBands(const std::int32_t radii[4], float scale) {
        if (!(std::isfinite(scale) && scale > 0.0f))
            return;
        const double halfWidth = 6.0 / static_cast<double>(scale); // thousandths
        for (; count < 4 && radii[count] != 0; ++count) {
            if (radii[count] < 0)
                return;
            const double lowEdge =
                std::max(0.0, (radii[count] - halfWidth) * (1.0 - 1e-4) / 1000.0);
            const double highEdge = (radii[count] + halfWidth) * (1.0 + 1e-4) / 1000.0;
            low[count] = lowEdge * lowEdge;
            high[count] = highEdge * highEdge;
        }
        usable = true;
    }

    bool near(float rho2) const {
        if (!usable)
            return true;
        const double at = rho2;
        for (int i = 0; i < count; ++i)
            if (at >= low[i] && at <= high[i])
                return true;
        return false;
    }
};

// The tolerance ring is 3 pixels wide: pixels whose middle lies within 1.5 pixels of it.
constexpr double kToleranceHalfWidth = 1.5;
// Trail points further apart in time than this are not joined: a gap in the readings.
constexpr double kTrailGap = 1.0;
// The trail keeps at most this many points a second; closer ones replace the newest.
constexpr double kTrailPointsPerSecond = 100.0;
// The oldest point of the trail is drawn at this fraction of its colour, the newest in full,
// in this many steps: fine enough to look smooth, coarse enough that the picture changes only
// every 1/64 of the trail's length as it fades.
constexpr double kTrailFaintest = 0.2;
constexpr std::int64_t kTrailFadeSteps = 64;
// Layer times are floats counted from a base; past this many seconds after it the layer is
// redrawn from a new base, so a float keeps them to a few milliseconds.
constexpr double kTrailRebaseSeconds = 16384.0;
constexpr float kNeverStamped = -std::numeric_limits<float>::infinity();

// The markers' pixel frame: a view position v is at k v + centre, in the pixel of its integer
// part. The same single-precision steps as markerCell.
struct PixelFrame {
    float cx, cy, k;
    explicit PixelFrame(const PixelBuffer& p, float scale)
        : cx(static_cast<float>(std::int64_t{p.width} + 1) * 0.5f),
          cy(static_cast<float>(std::int64_t{p.height} + 1) * 0.5f), k(cy * scale) {}
    float column(float x) const { return k * x + cx; }
    float row(float y) const { return k * y + cy; }
};

// Clips the segment (x0, y0)-(x1, y1) to [lowX, highX] x [lowY, highY] (Liang-Barsky); false
// when nothing of it is inside.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double lowX, double highX,
                 double lowY, double highY) {
    const double dx = x1 - x0, dy = y1 - y0;
    double enter = 0.0, leave = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - lowX, highX - x0, y0 - lowY, highY - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
    }
    if (enter > leave)
        return false;
    // Clamped: for far-off ends the products round by more than the box is wide.
    x1 = std::clamp(x0 + leave * dx, lowX, highX);
    y1 = std::clamp(y0 + leave * dy, lowY, highY);
    x0 = std::clamp(x0 + enter * dx, lowX, highX);
    y0 = std::clamp(y0 + enter * dy, lowY, highY);
    return true;
}

// Below this q the grey is certainly capped at 255: at q = 0.3163 it computes to 255.006, and
// it only grows as q falls. Skips the square root for the white middle of the disc.
constexpr float kWhiteBelow = 0.3163f;

} // namespace

SceneRenderer::SceneRenderer() : SceneRenderer(mallocPixels) {}

SceneRenderer::SceneRenderer(PixelAllocator allocate) : allocate_(allocate) {}

SceneRenderer::~SceneRenderer() {
    freeArrays();
}

void SceneRenderer::freeArrays() {
    std::free(state_.scenePixels);
    std::free(state_.framePixels);
    state_.scenePixels = nullptr;
    state_.framePixels = nullptr;
}

void SceneRenderer::resize(std::int32_t newWidth, std::int32_t newHeight) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = state_;
    freeArrays();
    s.trail.layer.reset(); // sized for the old picture
    s.trail.underlay.reset();
    s.width = 0;
    s.height = 0;
    s.dirty = true;
    // A negative size holds nothing, like a zero area: there is no picture to draw into.
    if (newWidth <= 0 || newHeight <= 0)
        return;
    const std::size_t w = static_cast<std::size_t>(newWidth);
    const std::size_t h = static_cast<std::size_t>(newHeight);
    // A byte count that does not fit size_t is an allocation that cannot succeed.
    if (w > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t) / h)
        return;
    const std::size_t bytes = w * h * sizeof(std::uint32_t);
    s.scenePixels = static_cast<std::uint32_t*>(allocate_(bytes));
    if (s.scenePixels != nullptr)
        s.framePixels = static_cast<std::uint32_t*>(allocate_(bytes));
    if (s.framePixels == nullptr) {
        // Hold neither array, so nothing later can mistake a lone scene for a usable pair.
        freeArrays();
        return;
    }
    s.height = newHeight;
    s.width = newWidth;
    std::memset(s.scenePixels, 0, bytes);
    std::memset(s.framePixels, 0, bytes);
    renderLocked();
    if (s.trail.seconds > 0)
        allocateTrailLayerLocked();
}

void SceneRenderer::applyPreset(float newScale, const std::int32_t radii[4]) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.scale = newScale;
    std::copy(radii, radii + 4, state_.ringRadii);
    renderLocked();
    if (state_.trail.layer)
        redrawTrailLocked();
}

void SceneRenderer::render() {
    std::lock_guard<std::mutex> lock(mutex_);
    renderLocked();
}

// Precision: the centre, the pixel sizes r and s, the offsets dx, dy, the view and disc
// coordinates, q and the ring distance are all single precision, every step rounded to float
// (the library's build asks for SSE2 arithmetic on 32-bit x86 so that this holds there too).
// The threshold 0.99999999 and the shading constants are double, so the disc test compares
// the float q with the double threshold (q >= 1 in effect) and the grey level is evaluated in
// double from the float q; the darkening L x 0.4 is double too.
void SceneRenderer::renderLocked() {
    State& s = state_;
    s.dirty = true;
    s.trail.underlayStale = true;
    const float cx = static_cast<float>(std::int64_t{s.width} + 1) * 0.5f;
    const float cy = static_cast<float>(std::int64_t{s.height} + 1) * 0.5f;
    const float viewPixels = cy * s.scale;
    const float r = 1.0f / viewPixels;
    const float discPixels = cy * std::min(s.scale, s.shadeScaleLimit);
    const float sd = 1.0f / discPixels;
    if (s.height == 0)
        return;
    const std::int32_t hw = s.width / 2;
    const std::int32_t hh = s.height / 2;
    std::int32_t radii[4];
    std::copy(s.ringRadii, s.ringRadii + 4, radii);
    const float scale = s.scale;
    const RingBands bands(radii, scale);

    // Memory order is bottom row first, leftmost pixel first, while both counters run
    // downwards: the crosshair of an odd-sized picture sits where these counters put it.
    std::uint32_t* pixel = s.scenePixels;
    for (std::int32_t y = s.height; y >= 1; --y) {
        const float dy = static_cast<float>(y) - cy;
        const float ny = dy * r;
        const float sy = dy * sd;
        const float ny2 = ny * ny;
        const float sy2 = sy * sy;
        const bool crossRow = y == hh || y == hh + 1;
        for (std::int32_t x = s.width; x >= 1; --x, ++pixel) {
            const float dx = static_cast<float>(x) - cx;
            const float nx = dx * r;
            const float sx = dx * sd;
            const float sx2 = sx * sx;
            const float q = sx2 + sy2;
            if (static_cast<double>(q) > 0.99999999) {
                *pixel = 0;
                continue;
            }
            std::int32_t level = 255;
            if (q >= kWhiteBelow) {
                const double lift = std::sqrt(1.0 - static_cast<double>(q));
                level = std::min(static_cast<std::int32_t>((lift * 0.6 + 0.5) * 256.0), 255);
            }
            bool darken = crossRow || x == hw || x == hw + 1;
            if (!darken) {
                const float nx2 = nx * nx;
                const float rho2 = nx2 + ny2;
                darken = bands.near(rho2) && onRing(std::sqrt(rho2), radii, scale);
            }
            if (darken)
                level = static_cast<std::int32_t>(level * 0.4);
            *pixel = static_cast<std::uint32_t>(level) * 0x010101u;
        }
    }
    if (s.toleranceRadius > 0.0f)
        drawToleranceRingLocked();
}

// Pixels whose middle lies within kToleranceHalfWidth of the circle k R around the centre of the
// markers' frame; searched only in the square around the circle.
void SceneRenderer::drawToleranceRingLocked() {
    State& s = state_;
    const PixelFrame frame(s, s.scale);
    const double radius = static_cast<double>(frame.k) * s.toleranceRadius;
    const double outer = radius + kToleranceHalfWidth;
    const double inner = std::max(0.0, radius - kToleranceHalfWidth);
    const double cx = frame.cx, cy = frame.cy;
    if (!std::isfinite(outer))
        return;
    const auto firstOf = [](double low, std::int32_t limit) {
        return static_cast<std::int32_t>(std::clamp(std::floor(low), 0.0, double(limit)));
    };
    const std::int32_t left = firstOf(cx - outer - 1.0, s.width);
    const std::int32_t right = firstOf(cx + outer + 1.0, s.width);
    const std::int32_t bottom = firstOf(cy - outer - 1.0, s.height);
    const std::int32_t top = firstOf(cy + outer + 1.0, s.height);
    const double outer2 = outer * outer, inner2 = inner * inner;
    for (std::int32_t row = bottom; row < top; ++row) {
        const double dy = row + 0.5 - cy;
        std::uint32_t* line = s.scenePixels + static_cast<std::size_t>(row) * s.width;
        for (std::int32_t column = left; column < right; ++column) {
            const double dx = column + 0.5 - cx;
            const double d2 = dx * dx + dy * dy;
            if (d2 < outer2 && d2 > inner2)
                line[column] = kToleranceColour;
        }
    }
}

void SceneRenderer::setToleranceRing(float radius) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.toleranceRadius = std::isfinite(radius) && radius > 0.0f ? radius : 0.0f;
    renderLocked();
}

float SceneRenderer::toleranceRing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.toleranceRadius;
}

bool SceneRenderer::keepTrail(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    Trail& t = state_.trail;
    t = Trail{};
    trailKept_ = false;
    state_.dirty = true;
    if (!(seconds > 0.0 && seconds <= kMaxTrailSeconds))
        return seconds == 0.0;
    try {
        t.points.resize(static_cast<std::size_t>(std::ceil(seconds * kTrailPointsPerSecond)) + 2);
    } catch (const std::bad_alloc&) {
        t = Trail{};
        return false;
    }
    t.seconds = seconds;
    t.minSpacing = 1.0 / kTrailPointsPerSecond;
    if (state_.framePixels != nullptr) {
        allocateTrailLayerLocked();
        if (!t.layer) {
            t = Trail{};
            return false;
        }
    }
    trailKept_ = true;
    return true;
}

void SceneRenderer::allocateTrailLayerLocked() {
    Trail& t = state_.trail;
    const std::size_t count =
        static_cast<std::size_t>(state_.width) * static_cast<std::size_t>(state_.height);
    t.layer.reset(new (std::nothrow) float[count]);
    t.underlay.reset(new (std::nothrow) std::uint32_t[count]);
    if (!t.layer || !t.underlay) {
        t.layer.reset();
        t.underlay.reset();
    } else {
        std::fill(t.layer.get(), t.layer.get() + count, kNeverStamped);
    }
    t.underlayStale = true;
    t.layerEmpty = true;
    t.left = 0;
    t.right = -1;
    t.bottom = 0;
    t.top = -1;
    redrawTrailLocked();
}

void SceneRenderer::extendTrail(float x, float y, double viewAngle, double seconds) {
    if (!keepsTrail() || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(seconds) ||
        !std::isfinite(viewAngle))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Trail& t = state_.trail;
    if (t.seconds <= 0.0)
        return;
    // Into the trail's own frame: undo the turn the position was seen at.
    const double back = -viewAngle * (std::numbers::pi / 180.0);
    const TrailPoint fresh{static_cast<float>(x * std::cos(back) - y * std::sin(back)),
                           static_cast<float>(x * std::sin(back) + y * std::cos(back)), seconds,
                           false};
    const std::size_t capacity = t.points.size();
    auto at = [&](std::size_t i) -> TrailPoint& { return t.points[(t.first + i) % capacity]; };

    if (t.count == 0 && t.layerEmpty)
        t.newest = seconds;
    t.newest = std::max(t.newest, seconds);
    if (seconds < t.newest - t.seconds)
        return; // already older than the trail is long
    TrailPoint point = fresh;
    TrailPoint from{};
    point.joined = t.count > 0 && std::fabs(seconds - at(t.count - 1).seconds) <= kTrailGap;
    if (point.joined && t.count >= 2 &&
        std::floor(seconds / t.minSpacing) == std::floor(at(t.count - 1).seconds / t.minSpacing)) {
        // Thinning, one point per slot of minSpacing: the newest moves on within its slot.
        from = at(t.count - 2);
        at(t.count - 1) = point;
    } else {
        if (point.joined)
            from = at(t.count - 1);
        if (t.count == capacity) {
            t.first = (t.first + 1) % capacity;
            --t.count;
        }
        at(t.count) = point;
        ++t.count;
    }
    while (t.count > 0 && at(0).seconds < t.newest - t.seconds) {
        t.first = (t.first + 1) % capacity;
        --t.count;
    }
    state_.dirty = true;
    if (!t.layer)
        return;
    if (t.layerEmpty)
        t.layerBase = t.newest;
    if (t.newest - t.layerBase > kTrailRebaseSeconds) {
        redrawTrailLocked();
        return;
    }
    // The new piece only; what was drawn before stays in the layer.
    const double turn = t.angle * (std::numbers::pi / 180.0);
    const float c = static_cast<float>(std::cos(turn)), s = static_cast<float>(std::sin(turn));
    const float x1 = point.x * c - point.y * s, y1 = point.x * s + point.y * c;
    if (point.joined) {
        const float x0 = from.x * c - from.y * s, y0 = from.x * s + from.y * c;
        drawTrailSegmentLocked(x0, y0, x1, y1, seconds);
    } else {
        drawTrailSegmentLocked(x1, y1, x1, y1, seconds);
    }
}

void SceneRenderer::clearTrail() {
    if (!keepsTrail())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Trail& t = state_.trail;
    t.first = 0;
    t.count = 0;
    redrawTrailLocked();
    state_.dirty = true;
}

void SceneRenderer::turnTrail(double degrees) {
    if (!keepsTrail() || !std::isfinite(degrees))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    Trail& t = state_.trail;
    t.angle = std::fmod(t.angle + degrees, 360.0);
    redrawTrailLocked();
    state_.dirty = true;
}

std::size_t SceneRenderer::trailPoints() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.trail.count;
}

void SceneRenderer::redrawTrailLocked() {
    Trail& t = state_.trail;
    if (!t.layer)
        return;
    t.underlayStale = true;
    if (!t.layerEmpty && t.right >= t.left) {
        for (std::int32_t row = t.bottom; row <= t.top; ++row) {
            float* line = t.layer.get() + static_cast<std::size_t>(row) * state_.width;
            std::fill(line + t.left, line + t.right + 1, kNeverStamped);
        }
    }
    t.layerEmpty = true;
    t.left = 0;
    t.right = -1;
    t.bottom = 0;
    t.top = -1;
    if (t.count == 0)
        return;
    t.layerBase = t.newest;
    const double turn = t.angle * (std::numbers::pi / 180.0);
    const float c = static_cast<float>(std::cos(turn)), s = static_cast<float>(std::sin(turn));
    const std::size_t capacity = t.points.size();
    float lastX = 0.0f, lastY = 0.0f;
    for (std::size_t i = 0; i < t.count; ++i) {
        const TrailPoint& p = t.points[(t.first + i) % capacity];
        const float x = p.x * c - p.y * s, y = p.x * s + p.y * c;
        if (i > 0 && p.joined)
            drawTrailSegmentLocked(lastX, lastY, x, y, p.seconds);
        else
            drawTrailSegmentLocked(x, y, x, y, p.seconds);
        lastX = x;
        lastY = y;
    }
}

// Stamps the pixels a 3 x 3 brush covers on its way from (x0, y0) to (x1, y1) view units, in
// steps of at most a pixel, with the time `seconds`; a newer time already there stays.
void SceneRenderer::drawTrailSegmentLocked(float x0, float y0, float x1, float y1, double seconds) {
    State& s = state_;
    Trail& t = s.trail;
    if (s.width <= 0 || s.height <= 0)
        return;
    const PixelFrame frame(s, s.scale);
    // Positions no reading can have (a marker stays within a view unit) are pulled in to where
    // clipping still computes exactly; such a segment may lean a little.
    const auto near = [](float v) { return std::clamp(static_cast<double>(v), -1e6, 1e6); };
    double ax = near(frame.column(x0)), ay = near(frame.row(y0));
    double bx = near(frame.column(x1)), by = near(frame.row(y1));
    if (!clipSegment(ax, ay, bx, by, -1.0, s.width + 1.0, -1.0, s.height + 1.0))
        return;
    if (t.layerEmpty) {
        t.layerEmpty = false;
        t.layerBase = t.newest;
    }
    const float stamp = static_cast<float>(seconds - t.layerBase);
    const double length = std::max(std::fabs(bx - ax), std::fabs(by - ay));
    const auto steps = static_cast<std::int64_t>(std::ceil(length));
    for (std::int64_t i = 0; i <= steps; ++i) {
        const double f = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
        stampLocked(static_cast<float>(ax + f * (bx - ax)), static_cast<float>(ay + f * (by - ay)),
                    stamp);
    }
}

// The 3 x 3 pixels around the pixel that holds the position (px, py).
void SceneRenderer::stampLocked(float px, float py, float stamp) {
    State& s = state_;
    Trail& t = s.trail;
    const auto column0 = static_cast<std::int32_t>(std::floor(px)) - 1;
    const auto row0 = static_cast<std::int32_t>(std::floor(py)) - 1;
    for (std::int32_t row = row0; row <= row0 + 2; ++row) {
        if (row < 0 || row >= s.height)
            continue;
        for (std::int32_t column = column0; column <= column0 + 2; ++column) {
            if (column < 0 || column >= s.width)
                continue;
            const std::size_t i = static_cast<std::size_t>(row) * s.width + column;
            if (!(stamp > t.layer[i]))
                continue;
            t.layer[i] = stamp;
            if (!t.underlayStale)
                trailPixelLocked(i);
            t.left = t.right < t.left ? column : std::min(t.left, column);
            t.right = std::max(t.right, column);
            t.bottom = t.top < t.bottom ? row : std::min(t.bottom, row);
            t.top = std::max(t.top, row);
        }
    }
}

// The fade step a time (seconds after layerBase) falls in.
std::int64_t SceneRenderer::fadeStepLocked(double sinceBase) const {
    const Trail& t = state_.trail;
    return static_cast<std::int64_t>(
        std::floor(sinceBase * static_cast<double>(kTrailFadeSteps) / t.seconds));
}

// A pixel of the underlay: the scene, with the trail's colour over it as far as its time lies
// fewer than kTrailFadeSteps steps before underlayStep: in full for the newest step, down to
// kTrailFaintest for the oldest.
void SceneRenderer::trailPixelLocked(std::size_t i) {
    State& s = state_;
    Trail& t = s.trail;
    const std::uint32_t under = s.scenePixels[i];
    const float stamp = t.layer[i];
    std::int64_t steps = kTrailFadeSteps;
    if (stamp != kNeverStamped)
        steps = std::max<std::int64_t>(0, t.underlayStep - fadeStepLocked(stamp));
    if (steps >= kTrailFadeSteps) {
        t.underlay[i] = under;
        return;
    }
    // Weight of the trail's colour in 256ths.
    const auto a = static_cast<std::uint32_t>(
        (1.0 - (1.0 - kTrailFaintest) * static_cast<double>(steps) / (kTrailFadeSteps - 1)) *
            256.0 +
        0.5);
    const std::uint32_t b = 256 - a;
    const std::uint32_t r = ((under >> 16) * b + (kTrailColour >> 16) * a) >> 8;
    const std::uint32_t g = (((under >> 8) & 0xFF) * b + ((kTrailColour >> 8) & 0xFF) * a) >> 8;
    const std::uint32_t l = ((under & 0xFF) * b + (kTrailColour & 0xFF) * a) >> 8;
    t.underlay[i] = (r << 16) | (g << 8) | l;
}

// The scene with the trail as of the newest point's fade step, whole.
void SceneRenderer::rebuildUnderlayLocked() {
    State& s = state_;
    Trail& t = s.trail;
    const std::size_t count =
        static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    std::memcpy(t.underlay.get(), s.scenePixels, count * sizeof(std::uint32_t));
    t.underlayStep = fadeStepLocked(t.newest - t.layerBase);
    t.underlayStale = false;
    if (t.layerEmpty || t.right < t.left)
        return;
    for (std::int32_t row = t.bottom; row <= t.top; ++row) {
        const std::size_t start = static_cast<std::size_t>(row) * s.width;
        for (std::int32_t column = t.left; column <= t.right; ++column)
            if (t.layer[start + column] != kNeverStamped)
                trailPixelLocked(start + column);
    }
}

bool SceneRenderer::isOnRing(float rho) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return onRing(rho, state_.ringRadii, state_.scale);
}

void SceneRenderer::setMarker(float x, float y, std::uint32_t colour, bool live) {
    std::lock_guard<std::mutex> lock(mutex_);
    ViewMarker& marker = live ? state_.liveMarker : state_.pinnedMarker;
    marker = ViewMarker{x, y, colour};
    state_.dirty = true;
}

void SceneRenderer::compose() {
    std::lock_guard<std::mutex> lock(mutex_);
    composeLocked();
}

void SceneRenderer::composeLocked() {
    State& s = state_;
    const std::size_t count =
        static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    if (count != 0) {
        const std::uint32_t* under = s.scenePixels;
        if (Trail& t = s.trail; t.underlay) {
            if (t.underlayStale || fadeStepLocked(t.newest - t.layerBase) != t.underlayStep)
                rebuildUnderlayLocked();
            under = t.underlay.get();
        }
        std::memcpy(s.framePixels, under, count * sizeof(std::uint32_t));
    }
    const float cx = static_cast<float>(std::int64_t{s.width} + 1) * 0.5f;
    const float cy = static_cast<float>(std::int64_t{s.height} + 1) * 0.5f;
    const float k = cy * s.scale;
    std::int32_t c = 0;
    std::int32_t r = 0;
    const ViewMarker& pinned = s.pinnedMarker;
    if (pinned.colour != 0 && markerCell(k, pinned.x, cx, s.width, c) &&
        markerCell(k, pinned.y, cy, s.height, r)) {
        fillDiamondLocked(c, r, 14, 0);
        fillDiamondLocked(c, r, 12, pinned.colour);
    }
    // The live marker goes on last, over the pinned one where they overlap.
    const ViewMarker& live = s.liveMarker;
    if (markerCell(k, live.x, cx, s.width, c) && markerCell(k, live.y, cy, s.height, r)) {
        fillDiamondLocked(c, r, 16, 0);
        fillDiamondLocked(c, r, 12, live.colour);
    }
    s.dirty = false;
}

bool markerOutsidePicture(std::int32_t width, std::int32_t height, float scale, float x, float y) {
    // The same test compose makes before it draws a marker.
    const float cx = static_cast<float>(std::int64_t{width} + 1) * 0.5f;
    const float cy = static_cast<float>(std::int64_t{height} + 1) * 0.5f;
    const float k = cy * scale;
    std::int32_t c = 0;
    std::int32_t r = 0;
    return !(markerCell(k, x, cx, width, c) && markerCell(k, y, cy, height, r));
}

bool SceneRenderer::wouldClip(float x, float y) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const State& s = state_;
    if (s.framePixels == nullptr)
        return false;
    return markerOutsidePicture(s.width, s.height, s.scale, x, y);
}

const std::uint32_t* SceneRenderer::frameBits() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.dirty)
        composeLocked();
    return state_.framePixels;
}

void SceneRenderer::fillDiamond(std::int32_t column, std::int32_t row, std::int32_t n,
                                std::uint32_t colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    fillDiamondLocked(column, row, n, colour);
}

void SceneRenderer::fillDiamondLocked(std::int32_t column, std::int32_t row, std::int32_t n,
                                      std::uint32_t colour) {
    const State& s = state_;
    if (s.framePixels == nullptr)
        return;
    // 64-bit so that no centre or size a caller passes can overflow the span arithmetic.
    const std::int64_t c = column;
    const std::int64_t r = row;
    const std::int64_t w = s.width;
    const std::int64_t h = s.height;
    const std::int64_t reach = static_cast<std::int64_t>(n) - 1;
    for (std::int64_t i = 0; i <= reach; ++i) {
        if (c + i < 0 || c - i >= w)
            continue;
        const std::int64_t first = std::max<std::int64_t>(c - i, 0);
        const std::int64_t last = std::min<std::int64_t>(c + i, w - 1);
        const std::int64_t upper = r - reach + i;
        const std::int64_t lower = r + reach - i;
        if (upper >= 0 && upper < h)
            std::fill(s.framePixels + upper * w + first, s.framePixels + upper * w + last + 1,
                      colour);
        if (lower != upper && lower >= 0 && lower < h)
            std::fill(s.framePixels + lower * w + first, s.framePixels + lower * w + last + 1,
                      colour);
    }
}

std::int32_t SceneRenderer::width() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.width;
}

std::int32_t SceneRenderer::height() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.height;
}

const std::uint32_t* SceneRenderer::scenePixels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.scenePixels;
}

ViewMarker SceneRenderer::liveMarker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.liveMarker;
}

ViewMarker SceneRenderer::pinnedMarker() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.pinnedMarker;
}

std::array<std::int32_t, 4> SceneRenderer::ringRadii() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {state_.ringRadii[0], state_.ringRadii[1], state_.ringRadii[2], state_.ringRadii[3]};
}

float SceneRenderer::scale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.scale;
}

float SceneRenderer::shadeScaleLimit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.shadeScaleLimit;
}

bool SceneRenderer::dirty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.dirty;
}

} // namespace orvane
