/*
 * Keeps a running count, mean, sum of squared deviations and extremes in one pass.
 */
#include "report/summary.h"

#include <algorithm>
#include <cmath>

namespace orvane::report {

void RunningSummary::add(double value) {
    ++count_;
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(count_);
    // Multiplies the old delta by the distance from the new mean.
    m2_ += delta * (value - mean_);
    min_ = count_ == 1 ? value : std::min(min_, value);
    max_ = count_ == 1 ? value : std::max(max_, value);
}

Summary RunningSummary::summary() const {
    Summary s;
    s.count = count_;
    if (count_ == 0)
        return s;
    s.mean = mean_;
    // Clamping to 0 keeps a slightly negative sum from rounding out of `sqrt`.
    s.std = std::sqrt(std::max(m2_, 0.0) / static_cast<double>(count_));
    s.min = min_;
    s.max = max_;
    return s;
}

} // namespace orvane::report
