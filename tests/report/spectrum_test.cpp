// Welch's spectrum of the horizontal components on signals whose spectrum is known.
#include "report/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace orvane::report {
namespace {

TEST(SpectrumTest, ASineShowsAtItsFrequency) {
    struct Case {
        double rate, f0, f2; // a sine in each component
    };
    for (const Case c :
         {Case{50, 1.7, 1.7}, Case{50, 0.37, 4.2}, Case{10, 2.9, 0.0}, Case{100, 12.5, 0.0}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " frames/s, " << c.f0 << " Hz");
        std::mt19937_64 random(1);
        std::normal_distribution<double> noise(0, 0.001);
        WelchSpectrum welch(segmentLengthFor(c.rate, 80), c.rate);
        const int samples = static_cast<int>(600 * c.rate);
        for (int i = 0; i < samples; ++i) {
            const double t = i / c.rate;
            // A lean far larger than the sway: the mean must go.
            welch.add(0.2 + 0.01 * std::sin(2 * std::numbers::pi * c.f0 * t) + noise(random),
                      1.0 + (c.f2 > 0 ? 0.004 * std::sin(2 * std::numbers::pi * c.f2 * t) : 0) +
                          noise(random));
        }
        const Spectrum s = welch.result();
        EXPECT_DOUBLE_EQ(s.resolution, c.rate / static_cast<double>(s.segmentLength));
        EXPECT_GE(s.segmentLength, 80 * c.rate);
        ASSERT_TRUE(s.peak);
        EXPECT_NEAR(s.peakFrequency(), c.f0, s.resolution);
        EXPECT_NEAR(s.frequency[*s.peak], c.f0, s.resolution);
        // Nothing of the lean at 0 Hz, which would stand some 400 times above the sine.
        EXPECT_LT(s.power0[0], s.power0[*s.peak] * 1e-3);
    }
}

// The density is one-sided and in g^2/Hz: white noise of variance v has density 2 v / rate, and
// the density summed over the bins gives back the variance.
TEST(SpectrumTest, WhiteNoiseHasTheDensityOfItsVariance) {
    const double rate = 50, sigma = 0.003;
    std::mt19937_64 random(2);
    std::normal_distribution<double> noise(0, sigma);
    WelchSpectrum welch(1024, rate);
    for (int i = 0; i < 200000; ++i)
        welch.add(noise(random), noise(random));
    const Spectrum s = welch.result();
    EXPECT_EQ(s.segments, (200000 - 1024) / 512 + 1);
    double sum = 0, band = 0;
    int inBand = 0;
    for (std::size_t k = 0; k < s.frequency.size(); ++k) {
        sum += s.power2[k] * s.resolution;
        if (k > 5 && k + 5 < s.frequency.size()) {
            band += s.power0[k];
            ++inBand;
        }
    }
    EXPECT_NEAR(sum, sigma * sigma, 0.03 * sigma * sigma);
    EXPECT_NEAR(band / inBand, 2 * sigma * sigma / rate, 0.03 * 2 * sigma * sigma / rate);
}

// A sine cut by breaks into stretches shorter than a segment leaves no segment at all.
TEST(SpectrumTest, SamplesAcrossABreakShareNoSegment) {
    WelchSpectrum welch(256, 50);
    for (int stretch = 0; stretch < 20; ++stretch) {
        for (int i = 0; i < 255; ++i)
            welch.add(std::sin(i * 0.3), 0);
        welch.breakHere();
    }
    EXPECT_EQ(welch.segments(), 0u);
    for (int i = 0; i < 256 + 128; ++i)
        welch.add(std::sin(i * 0.3), 0);
    EXPECT_EQ(welch.segments(), 2u);
}

// A long recording gets segments of about 80 s, a short one a quarter of that; one too short
// for two of those gets none, with the reason.
TEST(SpectrumTest, SegmentLengthFollowsTheLengthOfTheRecording) {
    struct Case {
        double seconds;
        std::size_t segmentLength; // 0: no spectrum
    };
    for (const Case c :
         {Case{600, 4096}, Case{300, 4096}, Case{120, 1024}, Case{31, 1024}, Case{29, 0}}) {
        SCOPED_TRACE(c.seconds);
        HorizontalSpectrum spectrum(50);
        EXPECT_EQ(spectrum.samplesNeeded(), 1536u);
        for (int i = 0; i < static_cast<int>(c.seconds * 50); ++i)
            spectrum.add(0.01 * std::sin(2 * std::numbers::pi * 1.3 * i / 50), 0.0);
        std::string why;
        const auto s = spectrum.result(why);
        if (c.segmentLength == 0) {
            EXPECT_FALSE(s);
            EXPECT_NE(why.find("needs 1536 samples"), std::string::npos) << why;
            EXPECT_NE(why.find("has 1450"), std::string::npos) << why;
        } else {
            ASSERT_TRUE(s) << why;
            EXPECT_EQ(s->segmentLength, c.segmentLength);
            EXPECT_NEAR(s->peakFrequency(), 1.3, s->resolution);
        }
    }
}

} // namespace
} // namespace orvane::report
