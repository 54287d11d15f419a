/*
 * Cuts live rows into intervals. Each add first closes the interval under way when the new row is
 * at least interval seconds past that interval's first row, then folds the row into a new or
 * ongoing Aggregate. flush hands back the interval under way if it holds rows. summaryJson writes
 * an Aggregate as mean, min and max groups. It adds displacement fields when a height is known,
 * and a bearing only in the mean group.
 */
#include "app/summary.h"

#include "app/shown_reading.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

std::optional<Aggregate> Summary::add(double seconds, double unixTime,
                                      const TowerReadings& readings) {
    std::optional<Aggregate> closed;
    // With an interval of 60 begun at 10.0, a row at 70.0 closes it (60 >= 60) and starts the
    // next; a row at 69.9 joins it.
    if (current_ && seconds - current_->startedAt >= interval_)
        closed = flush();
    if (!current_) {
        current_ = Aggregate{};
        current_->startedAt = seconds;
        current_->startedUnix = unixTime;
    }
    const ShownTilt t = shownTilt(readings);
    // Without a height, the last three slots stay 0, and so do their sums and extremes.
    double v[Aggregate::kValues] = {t.x, t.y, t.total, 0, 0, 0};
    if (geometry_.height) {
        // This uses the unrounded angles, unlike shownPlumb, which rounds them to 4 decimals
        // first.
        const PlumbOffset o = plumbOffset(*geometry_.height, t.x, t.y, t.total);
        v[3] = o.dx;
        v[4] = o.dy;
        v[5] = o.d;
    }
    Aggregate& a = *current_;
    for (int i = 0; i < Aggregate::kValues; ++i) {
        a.sum[i] += v[i];
        // The first row seeds min and max, since the zero-filled arrays would hold min at 0 for
        // positive values.
        a.min[i] = a.count == 0 ? v[i] : std::min(a.min[i], v[i]);
        a.max[i] = a.count == 0 ? v[i] : std::max(a.max[i], v[i]);
    }
    ++a.count;
    return closed;
}

std::optional<Aggregate> Summary::flush() {
    std::optional<Aggregate> done;
    // An interval with no rows is discarded; current_ is cleared either way.
    if (current_ && current_->count > 0)
        done = current_;
    current_.reset();
    return done;
}

std::string summaryJson(const Aggregate& a, const TowerGeometry& geometry) {
    std::string json;
    char part[256];
    std::snprintf(part, sizeof part, "{\"time\": %.3f, \"count\": %zu", a.startedUnix, a.count);
    json += part;
    // value maps a slot index 0 to 5 (x, y, total, dx, dy, d) to that group's number.
    const auto group = [&](const char* name, auto value) {
        std::snprintf(part, sizeof part, ", \"%s\": {\"x\": %.4f, \"y\": %.4f, \"total\": %.4f",
                      name, value(0), value(1), value(2));
        json += part;
        if (geometry.height) {
            std::snprintf(part, sizeof part, ", \"dx_mm\": %.1f, \"dy_mm\": %.1f, \"d_mm\": %.1f",
                          value(3), value(4), value(5));
            json += part;
        }
        // The direction of the mean lean; a mean of bearings, or their extremes, means little.
        if (geometry.azimuth && std::string_view(name) == "mean") {
            std::snprintf(part, sizeof part, ", \"bearing\": %.1f",
                          leanBearing(*geometry.azimuth, leanDirection(value(0), value(1))));
            json += part;
        }
        json += '}';
    };
    group("mean", [&](int i) { return a.mean(i); });
    group("min", [&](int i) { return a.min[i]; });
    group("max", [&](int i) { return a.max[i]; });
    json += '}';
    return json;
}

} // namespace orvane
