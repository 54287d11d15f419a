// The wind's resonator on its own: spread, where its spectrum peaks, and jumps of many steps.
#include "sim/resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace orvane::sim {
namespace {

struct Case {
    double frequency, damping, stddev, rate;
};

std::vector<double> run(const Case& c, int steps, std::uint64_t seed) {
    Resonator r(c.frequency, c.damping, c.stddev, 1.0 / c.rate);
    std::mt19937_64 random(seed);
    r.start(random);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(steps));
    for (int i = 0; i < steps; ++i)
        out.push_back(r.advance(1, random));
    return out;
}

double standardDeviation(const std::vector<double>& v) {
    double sum = 0, squares = 0;
    for (const double x : v) {
        sum += x;
        squares += x * x;
    }
    const double mean = sum / static_cast<double>(v.size());
    return std::sqrt(squares / static_cast<double>(v.size()) - mean * mean);
}

// Averaged periodograms of Hann-windowed halves-overlapping segments, by plain DFT sums (no FFT
// library here, so that the report's spectrum is not checked against itself), and the frequency
// of the largest bin above 0.1 Hz.
double peakFrequency(const std::vector<double>& v, double rate, int segment) {
    const int bins = segment / 2;
    std::vector<double> power(static_cast<std::size_t>(bins), 0.0);
    std::vector<double> window(static_cast<std::size_t>(segment));
    for (int n = 0; n < segment; ++n)
        window[static_cast<std::size_t>(n)] =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / segment);
    std::vector<std::complex<double>> turn(static_cast<std::size_t>(segment));
    for (int n = 0; n < segment; ++n)
        turn[static_cast<std::size_t>(n)] = std::polar(1.0, -2 * std::numbers::pi * n / segment);
    for (std::size_t start = 0; start + static_cast<std::size_t>(segment) <= v.size();
         start += static_cast<std::size_t>(segment / 2)) {
        double mean = 0;
        for (int n = 0; n < segment; ++n)
            mean += v[start + static_cast<std::size_t>(n)];
        mean /= segment;
        for (int k = 1; k < bins; ++k) {
            std::complex<double> sum = 0;
            for (int n = 0; n < segment; ++n)
                sum += (v[start + static_cast<std::size_t>(n)] - mean) *
                       window[static_cast<std::size_t>(n)] *
                       turn[static_cast<std::size_t>((static_cast<long>(k) * n) % segment)];
            power[static_cast<std::size_t>(k)] += std::norm(sum);
        }
    }
    int best = 0;
    for (int k = 1; k < bins; ++k)
        if (k * rate / segment >= 0.1 && (best == 0 || power[static_cast<std::size_t>(k)] >
                                                           power[static_cast<std::size_t>(best)]))
            best = k;
    return best * rate / segment;
}

const Case kCases[] = {
    {1.3, 0.02, 0.05, 10.0},
    {0.3, 0.05, 1.0, 10.0},
    {3.1, 0.01, 0.2, 10.0},
};

TEST(ResonatorTest, SwaysWithTheGivenSpread) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz, Z " << c.damping);
        // Two hours: hundreds of the mode's correlation times 1 / (Z w).
        const std::vector<double> v = run(c, static_cast<int>(2 * 3600 * c.rate), 1);
        EXPECT_NEAR(standardDeviation(v), c.stddev, 0.12 * c.stddev);
    }
}

TEST(ResonatorTest, SpectrumPeaksAtTheNaturalFrequency) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.frequency << " Hz, Z " << c.damping);
        const int segment = 512; // 0.0195 Hz at 10 steps a second
        const std::vector<double> v = run(c, static_cast<int>(3600 * c.rate), 2);
        EXPECT_NEAR(peakFrequency(v, c.rate, segment), c.frequency, c.rate / segment);
    }
}

// A jump of n steps is the same process as n single steps: the same spread, and the correlation
// that n single steps leave between the start and the end.
TEST(ResonatorTest, AJumpOfManyStepsKeepsTheProcess) {
    const Case c{1.3, 0.05, 0.5, 50.0};
    for (const int n : {7, 40, 100000}) {
        SCOPED_TRACE(n);
        std::mt19937_64 random(3);
        Resonator r(c.frequency, c.damping, c.stddev, 1.0 / c.rate);
        r.start(random);
        double sumStart = 0, sumEnd = 0, squaresEnd = 0, product = 0;
        const int trials = 20000;
        for (int i = 0; i < trials; ++i) {
            const double before = r.position();
            const double after = r.advance(n, random);
            sumStart += before;
            sumEnd += after;
            squaresEnd += after * after;
            product += before * after;
            r.start(random); // independent trials
        }
        const double stdEnd = std::sqrt(squaresEnd / trials - std::pow(sumEnd / trials, 2));
        EXPECT_NEAR(stdEnd, c.stddev, 0.03 * c.stddev);
        // The autocorrelation of the sampled oscillator after t = n / rate.
        const double t = n / c.rate, w = 2 * std::numbers::pi * c.frequency;
        const double wd = w * std::sqrt(1 - c.damping * c.damping);
        const double expected = std::exp(-c.damping * w * t) *
                                (std::cos(wd * t) + c.damping * w / wd * std::sin(wd * t));
        EXPECT_NEAR(product / trials / (c.stddev * c.stddev), expected, 0.03);
    }
}

TEST(ResonatorTest, TheSameSeedGivesTheSameSway) {
    const Case c{1.3, 0.02, 0.05, 50.0};
    EXPECT_EQ(run(c, 1000, 11), run(c, 1000, 11));
    EXPECT_NE(run(c, 1000, 11), run(c, 1000, 12));
}

} // namespace
} // namespace orvane::sim
