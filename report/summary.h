#pragma once

#include <cstdint>

namespace orvane::report {

// Mean, standard deviation (of the population: divided by the count), extremes of a quantity.
struct Summary {
    std::uint64_t count = 0;
    double mean = 0, std = 0, min = 0, max = 0;
    double p2p() const { return max - min; }
};

// Welford's running mean and variance: one pass, no loss of precision to a large mean.
class RunningSummary {
public:
    void add(double value);
    Summary summary() const;

private:
    std::uint64_t count_ = 0;
    double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

} // namespace orvane::report
