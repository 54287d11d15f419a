#pragma once

// The spectrum of the unfiltered horizontal components (c0 and c2) by Welch's method: Hann
// windowed segments overlapping by half, each with its mean removed, periodograms averaged. A
// tower's first mode, typically 0.2 to 5 Hz, shows as the dominant peak.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::report {

struct Spectrum {
    double rate = 0;       // samples per second
    double resolution = 0; // Hz between bins: rate / segment length
    std::size_t segmentLength = 0;
    std::size_t segments = 0; // averaged
    // One-sided power spectral density in g^2/Hz at frequency[i] = i * resolution, i = 0..N/2.
    std::vector<double> frequency, power0, power2;
    // The bin of the largest summed power from kPeakFloorHz up to below rate / 2.
    std::optional<std::size_t> peak;
    // The peak's frequency: the centre of the resonance fitted to the bins around the peak bin
    // (within two bins of it).
    double peakCentre = 0;
    double peakFrequency() const { return peak ? peakCentre : 0.0; }
};

// Below this a peak is the lean's slow drift rather than a mode.
inline constexpr double kPeakFloorHz = 0.1;

// Welch's method over a stream of samples with segments of a fixed length. Samples across a
// break (a gap, another file) never share a segment.
class WelchSpectrum {
public:
    WelchSpectrum(std::size_t segmentLength, double rate);
    ~WelchSpectrum();
    WelchSpectrum(const WelchSpectrum&) = delete;
    WelchSpectrum& operator=(const WelchSpectrum&) = delete;

    void add(double c0, double c2);
    void breakHere();
    std::size_t segments() const { return segments_; }
    std::size_t segmentLength() const { return length_; }
    Spectrum result() const;

private:
    void takeSegment();

    std::size_t length_;
    double rate_;
    std::vector<double> window_;
    double windowPower_ = 0; // sum of the window's squares
    std::vector<double> pending0_, pending2_;
    std::vector<double> sum0_, sum2_;
    std::size_t segments_ = 0;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// Two segment lengths at once, so that a long recording gets the fine resolution and a short
// one still a spectrum: about 80 s (a power of two of samples) when that gives at least
// kMinLongSegments segments, else a quarter of that when it gives at least kMinShortSegments.
class HorizontalSpectrum {
public:
    static constexpr std::size_t kMinLongSegments = 4;
    static constexpr std::size_t kMinShortSegments = 2;
    static constexpr double kLongSegmentSeconds = 80.0;

    explicit HorizontalSpectrum(double rate);
    void add(double c0, double c2);
    void breakHere();
    // The spectrum, or nullopt with the reason in `why` (one line).
    std::optional<Spectrum> result(std::string& why) const;
    // Samples of one stretch without a break that the shortest spectrum needs.
    std::size_t samplesNeeded() const;

private:
    double rate_;
    std::uint64_t samples_ = 0;
    WelchSpectrum long_, short_;
};

// The number of samples per segment for about `seconds` at `rate`: the next power of two, at
// least 16.
std::size_t segmentLengthFor(double rate, double seconds);

} // namespace orvane::report
