#pragma once

#include "app/readout_sink.h"
#include "sensor/tower_geometry.h"

#include <cstddef>
#include <optional>
#include <string>

namespace orvane {

// Count, mean, minimum and maximum of the logged rows over an interval: what --mqtt-interval
// publishes and --every writes. With a height also of dx, dy and d in mm.
struct Aggregate {
    double startedAt = 0; // seconds since the run's start, of the first row
    double startedUnix = 0;
    std::size_t count = 0;
    static constexpr int kValues = 6; // x, y, total, dx, dy, d
    double sum[kValues] = {};
    double min[kValues] = {};
    double max[kValues] = {};

    double mean(int i) const { return count ? sum[i] / static_cast<double>(count) : 0.0; }
};

// Cuts the live rows into intervals of `interval` seconds, starting at each interval's first
// row. An outage (a state other than live) ends the interval under way, so that no summary
// spans a time without readings.
class Summary {
public:
    Summary(double interval, const TowerGeometry& geometry)
        : interval_(interval), geometry_(geometry) {}

    // A live row; returns the interval it closed, if any (the row starts the next one).
    std::optional<Aggregate> add(double seconds, double unixTime, const TowerReadings& readings);
    // Ends the interval under way (an outage, the end of the run); nullopt when it has no rows.
    std::optional<Aggregate> flush();

private:
    double interval_;
    TowerGeometry geometry_;
    std::optional<Aggregate> current_;
};

// The MQTT summary message of an interval.
std::string summaryJson(const Aggregate& a, const TowerGeometry& geometry);

} // namespace orvane
