/*
 * Folds readings one at a time into running figures. add shifts each reading onto one continuous
 * clock and records the step from the previous reading. It also updates the running summaries,
 * tolerance and alarm counts, per-day sums and chart buckets. figures turns these into a
 * ReadingFigures without revisiting any reading. A break asked for by breakHere is applied by the
 * next add and reported as a gap of unknown length.
 */
#include "report/reading_series.h"

#include <algorithm>
#include <cmath>

namespace orvane::report {

ReadingSeries::ReadingSeries(const ReportSettings& settings)
    : settings_(settings), toleranceTilt_(settings.geometry.toleranceTilt()) {}

void ReadingSeries::breakHere() {
    // Ignored before the first reading, so a series never opens with a break.
    if (samples_ > 0)
        breakPending_ = true;
}

void ReadingSeries::add(const Reading& r) {
    double time = r.time + offset_;
    if (samples_ == 0) {
        start_ = time;
    } else if (breakPending_) {
        // The new stretch starts exactly at the last time. Example: last 100 s and a first time of
        // 5 s give offset 95, so readings at 5 and 6 s land at 100 and 101 s. No step is counted
        // across the break.
        offset_ = lastTime_ - r.time;
        time = lastTime_;
        breaks_.push_back(lastTime_);
        breakPending_ = false;
    } else {
        const double step = time - lastTime_;
        // Keyed in whole microseconds so equal steps share one count: 0.02 s goes under 20000.
        ++steps_[std::llround(step * 1e6)];
        if (step > kStaleSeconds)
            longSteps_.emplace_back(lastTime_, step);
    }
    lastTime_ = time;
    ++samples_;

    x_.add(r.x);
    y_.add(r.y);
    total_.add(r.total);
    if (const auto& height = settings_.geometry.height) {
        const PlumbOffset p = plumbOffset(*height, r.x, r.y, r.total);
        dx_.add(p.dx);
        dy_.add(p.dy);
        d_.add(p.d);
    }
    if (toleranceTilt_ && r.total <= *toleranceTilt_)
        ++within_;
    if (settings_.alarm && r.total > *settings_.alarm)
        ++above_;

    // Days count from the first reading, not from midnight: 90000 s after the start falls in day
    // 1.
    DailyMean& day = days_[static_cast<std::int64_t>(std::floor((time - start_) / kDaySeconds))];
    ++day.count;
    day.x += r.x;
    day.y += r.y;
    day.total += r.total;

    const double v[3] = {r.x, r.y, r.total};
    bucketAdd(time, v);
}

void ReadingSeries::bucketAdd(double time, const double v[3]) {
    auto index = [&] { return static_cast<std::size_t>((time - start_) / bucketWidth_); };
    // Each merge doubles the width until the index fits. Example: at width 1/1024 s, a reading 2 s
    // in has index 2048; after one merge it is 1024 at width 1/512 s.
    while (index() >= kMaxBuckets) {
        // Twice as wide: bucket i takes in 2i and 2i + 1.
        std::vector<Bucket> merged((buckets_.size() + 1) / 2);
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            Bucket& to = merged[i / 2];
            const Bucket& from = buckets_[i];
            // Empty buckets are skipped so their zero extremes never enter a merged bucket.
            if (from.count == 0)
                continue;
            for (int k = 0; k < 3; ++k) {
                to.sum[k] += from.sum[k];
                to.min[k] = to.count ? std::min(to.min[k], from.min[k]) : from.min[k];
                to.max[k] = to.count ? std::max(to.max[k], from.max[k]) : from.max[k];
            }
            to.count += from.count;
        }
        buckets_ = std::move(merged);
        bucketWidth_ *= 2;
    }
    const std::size_t i = index();
    // Buckets passed over by a jump in time stay empty, with count 0.
    if (i >= buckets_.size())
        buckets_.resize(i + 1);
    Bucket& b = buckets_[i];
    for (int k = 0; k < 3; ++k) {
        b.sum[k] += v[k];
        b.min[k] = b.count ? std::min(b.min[k], v[k]) : v[k];
        b.max[k] = b.count ? std::max(b.max[k], v[k]) : v[k];
    }
    ++b.count;
}

ReadingFigures ReadingSeries::figures() const {
    ReadingFigures f;
    f.samples = samples_;
    f.start = start_;
    f.end = lastTime_;
    f.x = x_.summary();
    f.y = y_.summary();
    f.total = total_.summary();
    if (settings_.geometry.height) {
        f.dx = dx_.summary();
        f.dy = dy_.summary();
        f.d = d_.summary();
    }
    f.direction = leanDirection(f.x.mean, f.y.mean);
    if (settings_.geometry.azimuth)
        f.bearing = leanBearing(*settings_.geometry.azimuth, f.direction);
    if (samples_ > 0 && toleranceTilt_)
        f.withinTolerance = static_cast<double>(within_) / static_cast<double>(samples_);
    if (samples_ > 0 && settings_.alarm)
        f.aboveAlarm = static_cast<double>(above_) / static_cast<double>(samples_);

    // The median step, from the counts of each step.
    std::uint64_t stepCount = 0;
    for (const auto& [step, count] : steps_)
        stepCount += count;
    std::uint64_t seen = 0;
    // Example: with 3 steps of 20000 and 1 of 40000, twice the running count first reaches 4 at
    // 20000, so the median is 0.02 s; with no steps it stays 0.
    for (const auto& [step, count] : steps_) {
        seen += count;
        if (2 * seen >= stepCount) {
            f.medianStep = static_cast<double>(step) / 1e6;
            break;
        }
    }
    // With a median of 60 s the limit is 180 s, so a 120 s step is no gap; with no steps it is the
    // 2 s stale limit.
    const double limit = std::max(kStaleSeconds, kGapMedianSteps * f.medianStep);
    for (const auto& [at, step] : longSteps_)
        if (step > limit) {
            f.gaps.push_back({at, step, true});
            f.gapSeconds += step;
        }
    for (const double at : breaks_)
        f.gaps.push_back({at, 0.0, false});
    std::sort(f.gaps.begin(), f.gaps.end(),
              [](const Gap& a, const Gap& b) { return a.start < b.start; });

    if (lastTime_ - start_ > kDaySeconds)
        for (const auto& [day, sums] : days_) {
            DailyMean m = sums;
            m.day = day;
            const auto n = static_cast<double>(m.count);
            m.x /= n;
            m.y /= n;
            m.total /= n;
            f.days.push_back(m);
        }

    f.bucketStart = start_;
    f.bucketWidth = bucketWidth_;
    f.buckets = buckets_;
    return f;
}

} // namespace orvane::report
