#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

// A marker in view units (g of horizontal acceleration) with its pixel colour 0x00RRGGBB.
struct ViewMarker {
    float x;
    float y;
    std::uint32_t colour;
};

// A zoom preset: pixels per view unit are scale x (height + 1) / 2; ring radii in thousandths
// of a view unit, the list ending at the first 0.
struct ViewPreset {
    float scale;
    std::int32_t radii[4];
};

// The two presets the acquisition loop switches between; defined here and nowhere else.
inline constexpr ViewPreset kWideView{0.95f, {173, 500, 708, 0}};
inline constexpr ViewPreset kCloseView{10.0f, {17, 35, 87, 0}};

// Colour of the marker the user pins with "mark".
inline constexpr std::uint32_t kMarkColour = 0x0010E0;

// Whether a marker at (x, y) view units falls outside a picture of width x height pixels at
// zoom `scale`, and so is not drawn: what SceneRenderer::wouldClip answers, from the geometry
// alone, for a run that draws no picture.
bool markerOutsidePicture(std::int32_t width, std::int32_t height, float scale, float x, float y);

// The tolerance ring and the trail, in colours apart from the scene's greys and from every
// marker colour (green, yellow, blue, black): red, and violet faded toward the scene.
inline constexpr std::uint32_t kToleranceColour = 0xE02020;
inline constexpr std::uint32_t kTrailColour = 0xA020F0;
// The longest trail the renderer keeps, in seconds.
inline constexpr double kMaxTrailSeconds = 3600.0;

// The two pixel arrays of a SceneRenderer. Both are held (each width x height pixels
// 0x00RRGGBB, rows bottom-up with no gap) or neither is and both sizes are 0.
struct PixelBuffer {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t* scenePixels = nullptr; // owned; the rendered scene
    std::uint32_t* framePixels = nullptr; // owned; scene plus markers, handed to painting
};

// The shaded hemisphere with its tilt rings and crosshair, cached in scenePixels, and the
// live and pinned markers laid over a copy of it in framePixels.
//
// Threads: one mutex serialises everything that touches the scene, the markers and the
// preset, so the worker may render, apply presets and set markers while the painting thread
// composes. The contract that lets the painter blit without holding the lock:
//   - compose, frameBits and fillDiamond write framePixels; call them from the painting
//     thread only. The pixels frameBits returns therefore stay unchanged until that thread
//     calls one of them again.
//   - resize and release free the arrays; call them only while no other thread uses the
//     renderer (before the worker starts, after it has stopped). So does keepTrail.
//
// Overlays, off unless asked for (without them the picture is exactly the plain one):
//   - a tolerance ring, drawn into the scene in kToleranceColour;
//   - a trail, the live marker's path over the last few seconds, drawn over the scene and under
//     the markers in kTrailColour, newest opaque, fading toward the scene with age in 64 steps.
//     Each new point draws only its own segment, into a layer of per-pixel times and into a
//     copy of the scene with the trail laid over it, which composing copies instead of the
//     scene; that copy is blended anew only when the fade moves on a step (every 1/64 of the
//     trail's length). So a frame costs what it costs without a trail, however long the trail.
//
// Both live in the markers' pixel frame: a point v view units from the centre lies in the pixel
// the live marker's centre would be drawn in, truncate(k v + centre), whose middle is 0.5 further.
class SceneRenderer {
public:
    // Obtains one pixel array that std::free releases, or null. A seam so the failure path of
    // resize can be exercised; the default is std::malloc.
    using PixelAllocator = void* (*)(std::size_t bytes);

    SceneRenderer();
    explicit SceneRenderer(PixelAllocator allocate);
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Drops both arrays; for a positive size allocates, clears and renders new ones. When an
    // allocation fails no array is held and both sizes stay 0.
    void resize(std::int32_t newWidth, std::int32_t newHeight);
    void release() { resize(0, 0); }

    // Stores the zoom and the four ring radii, then renders, all under one lock.
    void applyPreset(float newScale, const std::int32_t radii[4]);
    void applyPreset(const ViewPreset& preset) { applyPreset(preset.scale, preset.radii); }

    // Redraws scenePixels from the size, zoom and rings; marks the frame out of date.
    void render();

    // Whether a marker at (x, y) view units would fall outside the picture at the current zoom,
    // and so not be drawn. False while no arrays are held: there is no picture to fall out of.
    bool wouldClip(float x, float y) const;

    // Whether a point rho view units from the centre lies on one of the rings.
    bool isOnRing(float rho) const;

    // A tolerance ring `radius` view units from the centre, drawn into the scene at once (in
    // both presets, where it falls inside the picture); 0, negative or not finite: none.
    void setToleranceRing(float radius);
    float toleranceRing() const;

    // Keeps the trail for `seconds` (0 < seconds <= kMaxTrailSeconds), or none for 0. Sets aside
    // its store; false, and no trail, when that memory cannot be had. Like resize, only while no
    // other thread uses the renderer.
    bool keepTrail(double seconds);
    // Whether a trail is kept; cheap, without the lock, so a caller that keeps none pays nothing.
    bool keepsTrail() const { return trailKept_.load(std::memory_order_relaxed); }
    // Extends the trail to the live marker's position (x, y) at time `seconds` (any steady
    // clock), as seen at view angle `viewAngle` degrees: the angle the position was turned by,
    // which may differ from the trail's own while a turn is under way. Points more than a second
    // apart are not joined. Any thread; nothing without a trail.
    void extendTrail(float x, float y, double viewAngle, double seconds);
    // Forgets the trail (the sensor is gone). Any thread.
    void clearTrail();
    // Turns the trail about the centre by `degrees`, as TowerMonitor::turnLiveMarker turns the
    // live marker. Any thread.
    void turnTrail(double degrees);
    // Points kept, after thinning to at most 100 a second.
    std::size_t trailPoints() const;

    // Stores a marker (live, or the pinned one) and marks the frame out of date; draws nothing.
    void setMarker(float x, float y, std::uint32_t colour, bool live);
    // Replaces the live marker by change(live marker) in one step under the lock, so that no
    // other thread's marker change falls between reading and writing it. Any thread.
    template <typename Change> void changeLiveMarker(Change change) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.liveMarker = change(state_.liveMarker);
        state_.dirty = true;
    }

    // Painting thread only (see above): rebuilds framePixels from the scene and the markers.
    void compose();

    // Painting thread only: the frame pixels, recomposed first when out of date; null while
    // no arrays are held.
    const std::uint32_t* frameBits();

    // Painting thread only: fills the pixels with |dcolumn| + |drow| <= n - 1 around
    // (column, row) in framePixels, clipped to the picture.
    void fillDiamond(std::int32_t column, std::int32_t row, std::int32_t n, std::uint32_t colour);

    // Snapshots, each read under the lock.
    std::int32_t width() const;
    std::int32_t height() const;
    // The cached scene; render rewrites it, so read it only where no render can run.
    const std::uint32_t* scenePixels() const;
    ViewMarker liveMarker() const;
    ViewMarker pinnedMarker() const;
    std::array<std::int32_t, 4> ringRadii() const;
    float scale() const;
    float shadeScaleLimit() const;
    bool dirty() const;

private:
    // A trail point in the trail's own frame (view angle 0), with its time.
    struct TrailPoint {
        float x, y;
        double seconds;
        bool joined; // drawn as a segment from the point before
    };

    // The trail: its points in a ring of fixed capacity, and the layer of per-pixel times
    // (seconds after layerBase, -infinity where it never passed) that composing blends.
    struct Trail {
        double seconds = 0;             // its length in time; 0: none
        double minSpacing = 0;          // thinning: closer points replace the newest
        std::vector<TrailPoint> points; // ring buffer
        std::size_t first = 0, count = 0;
        double newest = 0;              // the latest time seen; what ages are counted from
        double angle = 0;               // degrees the kept points are turned by when drawn
        std::unique_ptr<float[]> layer; // width x height, or null
        double layerBase = 0;
        // The scene with the trail over it as of fade step underlayStep (steps of
        // seconds / kTrailFadeSteps counted from layerBase); null with the layer.
        std::unique_ptr<std::uint32_t[]> underlay;
        bool underlayStale = true;
        std::int64_t underlayStep = 0;
        bool layerEmpty = true;
        std::int32_t left = 0, right = -1, bottom = 0, top = -1; // pixels stamped, inclusive
    };

    struct State : PixelBuffer {
        ViewMarker liveMarker{0.0f, 0.0f, 0};
        ViewMarker pinnedMarker{0.0f, 0.0f, 0}; // colour 0: none pinned
        std::int32_t ringRadii[4] = {0, 0, 0, 0};
        float scale = 1.1f;
        float shadeScaleLimit = 1.3333f;
        float toleranceRadius = 0; // view units; 0: no tolerance ring
        bool dirty = true;         // framePixels must be recomposed before painting
        Trail trail;
    };

    void freeArrays();
    void renderLocked();
    void drawToleranceRingLocked();
    void composeLocked();
    std::int64_t fadeStepLocked(double sinceBase) const;
    void trailPixelLocked(std::size_t i); // underlay[i] from the scene and the layer
    void rebuildUnderlayLocked();
    void allocateTrailLayerLocked();
    void redrawTrailLocked(); // the layer from the kept points, for a new size, zoom or angle
    void drawTrailSegmentLocked(float x0, float y0, float x1, float y1, double seconds);
    void stampLocked(float px, float py, float stamp);
    void fillDiamondLocked(std::int32_t column, std::int32_t row, std::int32_t n,
                           std::uint32_t colour);

    PixelAllocator allocate_;
    mutable std::mutex mutex_; // guards state_
    State state_;
    std::atomic<bool> trailKept_{false}; // state_.trail.seconds > 0, readable without the lock
};

} // namespace orvane
