#include "report/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

namespace orvane::report {

struct WelchSpectrum::Plan {
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;
    explicit Plan(std::size_t n) {
        in = fftw_alloc_real(n);
        out = fftw_alloc_complex(n / 2 + 1);
        // Planning with FFTW_ESTIMATE leaves the arrays alone and takes no measurable time.
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
    ~Plan() {
        fftw_destroy_plan(plan);
        fftw_free(out);
        fftw_free(in);
    }
};

namespace {

// The centre frequency of the resonance around the peak bin: the second-order resonator's
// curve A / ((f0^2 - f^2)^2 + (2 Z f0 f)^2) fitted to the bins about the peak that carry at
// least a tenth of its power, by least squares on the logarithm of the power (whose error is
// about the same for every bin of an averaged periodogram), over a fine grid of f0 and Z. A
// mode several bins wide is located by the shape of all its bins far better than by its
// noisy highest one.
double resonanceCentre(const Spectrum& s) {
    const std::size_t bins = s.frequency.size();
    auto power = [&](std::size_t k) { return s.power0[k] + s.power2[k]; };
    const std::size_t peak = *s.peak;
    const double floor = power(peak) / 10;
    constexpr std::size_t kMinSide = 3, kMaxSide = 40;
    std::size_t low = peak, high = peak;
    while (low > 1 && peak - low < kMaxSide && (peak - low < kMinSide || power(low - 1) >= floor))
        --low;
    while (high + 2 < bins && high - peak < kMaxSide &&
           (high - peak < kMinSide || power(high + 1) >= floor))
        ++high;
    std::vector<double> logPower;
    for (std::size_t k = low; k <= high; ++k)
        logPower.push_back(std::log(std::max(power(k), 1e-300)));

    double best = s.frequency[peak], bestError = -1;
    const double step = s.resolution / 50;
    for (double f0 = s.frequency[peak] - 2 * s.resolution;
         f0 <= s.frequency[peak] + 2 * s.resolution; f0 += step) {
        if (f0 <= 0)
            continue;
        for (double z = 0.002; z < 0.5; z *= 1.15) {
            // With the amplitude free, the best log A is the mean difference.
            double mean = 0;
            std::vector<double> diff(logPower.size());
            for (std::size_t i = 0; i < logPower.size(); ++i) {
                const double f = s.frequency[low + i];
                const double a = f0 * f0 - f * f, b = 2 * z * f0 * f;
                diff[i] = logPower[i] + std::log(a * a + b * b);
                mean += diff[i];
            }
            mean /= static_cast<double>(diff.size());
            double error = 0;
            for (const double d : diff)
                error += (d - mean) * (d - mean);
            if (bestError < 0 || error < bestError) {
                bestError = error;
                best = f0;
            }
        }
    }
    return best;
}

} // namespace

std::size_t segmentLengthFor(double rate, double seconds) {
    std::size_t n = 16;
    while (static_cast<double>(n) < rate * seconds && n < (std::size_t{1} << 24))
        n *= 2;
    return n;
}

WelchSpectrum::WelchSpectrum(std::size_t segmentLength, double rate)
    : length_(segmentLength), rate_(rate), window_(segmentLength), sum0_(segmentLength / 2 + 1),
      sum2_(segmentLength / 2 + 1), plan_(std::make_unique<Plan>(segmentLength)) {
    // The periodic Hann window, whose overlapping halves add up to a constant.
    for (std::size_t i = 0; i < length_; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(length_));
        windowPower_ += window_[i] * window_[i];
    }
    pending0_.reserve(length_);
    pending2_.reserve(length_);
}

WelchSpectrum::~WelchSpectrum() = default;

void WelchSpectrum::add(double c0, double c2) {
    pending0_.push_back(c0);
    pending2_.push_back(c2);
    if (pending0_.size() < length_)
        return;
    takeSegment();
    // The second half starts the next segment.
    const auto half = static_cast<std::ptrdiff_t>(length_ / 2);
    pending0_.erase(pending0_.begin(), pending0_.begin() + half);
    pending2_.erase(pending2_.begin(), pending2_.begin() + half);
}

void WelchSpectrum::breakHere() {
    pending0_.clear();
    pending2_.clear();
}

void WelchSpectrum::takeSegment() {
    const std::size_t bins = length_ / 2 + 1;
    // One-sided density: |X|^2 / (rate * sum w^2), doubled except at 0 and rate / 2.
    const double scale = 1.0 / (rate_ * windowPower_);
    for (int component = 0; component < 2; ++component) {
        const std::vector<double>& data = component == 0 ? pending0_ : pending2_;
        std::vector<double>& sum = component == 0 ? sum0_ : sum2_;
        double mean = 0;
        for (std::size_t i = 0; i < length_; ++i)
            mean += data[i];
        mean /= static_cast<double>(length_);
        for (std::size_t i = 0; i < length_; ++i)
            plan_->in[i] = (data[i] - mean) * window_[i];
        fftw_execute(plan_->plan);
        for (std::size_t k = 0; k < bins; ++k) {
            const double re = plan_->out[k][0], im = plan_->out[k][1];
            const double edge = k == 0 || 2 * k == length_ ? 1.0 : 2.0;
            sum[k] += edge * (re * re + im * im) * scale;
        }
    }
    ++segments_;
}

Spectrum WelchSpectrum::result() const {
    Spectrum s;
    s.rate = rate_;
    s.segmentLength = length_;
    s.segments = segments_;
    s.resolution = rate_ / static_cast<double>(length_);
    const std::size_t bins = length_ / 2 + 1;
    s.frequency.resize(bins);
    s.power0.resize(bins);
    s.power2.resize(bins);
    const double n = segments_ ? static_cast<double>(segments_) : 1.0;
    for (std::size_t k = 0; k < bins; ++k) {
        s.frequency[k] = static_cast<double>(k) * s.resolution;
        s.power0[k] = sum0_[k] / n;
        s.power2[k] = sum2_[k] / n;
    }
    if (segments_ == 0)
        return s;
    for (std::size_t k = 1; k + 1 < bins; ++k) {
        if (s.frequency[k] < kPeakFloorHz)
            continue;
        if (!s.peak || s.power0[k] + s.power2[k] > s.power0[*s.peak] + s.power2[*s.peak])
            s.peak = k;
    }
    if (!s.peak)
        return s;
    s.peakCentre = resonanceCentre(s);
    return s;
}

HorizontalSpectrum::HorizontalSpectrum(double rate)
    : rate_(rate), long_(segmentLengthFor(rate, kLongSegmentSeconds), rate),
      short_(segmentLengthFor(rate, kLongSegmentSeconds) / 4, rate) {}

void HorizontalSpectrum::add(double c0, double c2) {
    ++samples_;
    long_.add(c0, c2);
    short_.add(c0, c2);
}

void HorizontalSpectrum::breakHere() {
    long_.breakHere();
    short_.breakHere();
}

std::size_t HorizontalSpectrum::samplesNeeded() const {
    // k segments overlapping by half span (k + 1) half segments.
    return (kMinShortSegments + 1) * short_.segmentLength() / 2;
}

std::optional<Spectrum> HorizontalSpectrum::result(std::string& why) const {
    const WelchSpectrum* chosen = long_.segments() >= kMinLongSegments     ? &long_
                                  : short_.segments() >= kMinShortSegments ? &short_
                                                                           : nullptr;
    if (!chosen) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "the spectrum needs %zu samples (%.0f s) without a break; the recording "
                      "has %llu",
                      samplesNeeded(), static_cast<double>(samplesNeeded()) / rate_,
                      static_cast<unsigned long long>(samples_));
        why = line;
        return std::nullopt;
    }
    Spectrum s = chosen->result();
    if (!s.peak) {
        why = "the spectrum has no bin between 0.1 Hz and half the frame rate";
        return std::nullopt;
    }
    return s;
}

} // namespace orvane::report
