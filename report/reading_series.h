#pragma once

// The readings of a report (X^, Y^ and Total as the viewer shows them, over time) taken in one
// pass: statistics, gaps, daily means and a coarse picture of the series for the charts, in
// memory that does not grow with the number of readings.

#include "report/summary.h"
#include "sensor/tower_geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvane::report {

// What a report is asked for beyond its inputs.
struct ReportSettings {
    TowerGeometry geometry;
    std::optional<double> alarm; // total tilt in degrees
    double rate = 50.0;          // frames per second of a recording
};

// The viewer's stale limit: after this long without a reading it shows none.
inline constexpr double kStaleSeconds = 2.0;
// A step in time counts as a gap when it is longer than the stale limit and than this many
// times the median step (so that a log written once a minute is not all gaps).
inline constexpr double kGapMedianSteps = 3.0;
// Days are counted in windows of this many seconds from the first reading.
inline constexpr double kDaySeconds = 86400.0;

struct Reading {
    double time;        // seconds
    double x, y, total; // degrees
};

// A time without a trustworthy reading: from `start` for `length` seconds. A break between two
// stretches of readings (another file, a sensor that started again) has no known length.
struct Gap {
    double start = 0, length = 0;
    bool lengthKnown = true;
};

struct DailyMean {
    std::int64_t day = 0; // 0 for the first 24 hours
    std::uint64_t count = 0;
    double x = 0, y = 0, total = 0;
};

// One time slice of the series: count, sums and extremes of X^, Y^ and Total (in that order).
struct Bucket {
    std::uint64_t count = 0;
    double sum[3] = {}, min[3] = {}, max[3] = {};
    double mean(int i) const { return sum[i] / static_cast<double>(count); }
};

struct ReadingFigures {
    std::uint64_t samples = 0;
    double start = 0, end = 0;
    std::vector<Gap> gaps;
    double gapSeconds = 0; // of the gaps of known length
    double medianStep = 0;
    Summary x, y, total;
    std::optional<Summary> dx, dy, d;      // millimetres, with a height
    double direction = 0;                  // of the mean lean, degrees (leanDirection)
    std::optional<double> bearing;         // with an azimuth
    std::optional<double> withinTolerance; // fraction of readings, with a tolerance
    std::optional<double> aboveAlarm;      // fraction of readings, with an alarm
    std::vector<DailyMean> days;           // only for a series longer than a day
    double bucketStart = 0, bucketWidth = 0;
    std::vector<Bucket> buckets; // bucket i covers [start + i w, start + (i + 1) w)
};

class ReadingSeries {
public:
    // Buckets kept for the charts: the width doubles whenever the series outgrows them.
    static constexpr std::size_t kMaxBuckets = 2000;

    explicit ReadingSeries(const ReportSettings& settings);

    // Readings come in time order within a stretch; the caller checks that.
    void add(const Reading& reading);
    // The next reading starts a new stretch whose clock is its own: it is placed right after the
    // last one, with a gap of unknown length between them.
    void breakHere();

    bool empty() const { return samples_ == 0; }
    double lastTime() const { return lastTime_; }
    ReadingFigures figures() const;

private:
    void bucketAdd(double time, const double v[3]);

    ReportSettings settings_;
    std::optional<double> toleranceTilt_;
    std::uint64_t samples_ = 0;
    double start_ = 0, lastTime_ = 0;
    // Added to a stretch's own times; set at the first reading after a break.
    double offset_ = 0;
    bool breakPending_ = false;
    std::vector<double> breaks_; // times of the breaks
    // Steps between readings in microseconds and how often each came, for the median; steps
    // beyond the stale limit with the time they started.
    std::map<std::int64_t, std::uint64_t> steps_;
    std::vector<std::pair<double, double>> longSteps_;
    RunningSummary x_, y_, total_, dx_, dy_, d_;
    std::uint64_t within_ = 0, above_ = 0;
    std::map<std::int64_t, DailyMean> days_; // sums until figures()
    double bucketWidth_ = 1.0 / 1024;
    std::vector<Bucket> buckets_;
};

} // namespace orvane::report
