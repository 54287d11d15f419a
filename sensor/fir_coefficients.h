#pragma once

#include <cstdint>

namespace orvane {

inline constexpr int kFirTaps = 119;

// Taps of the tilt low-pass filter. Tap 0 is applied to the oldest sample of the window.
extern const double firCoefficients[kFirTaps];

// Accepted samples after which the filter's output is trusted. Its ring starts zeroed, so after n
// samples only its n newest taps carry data; while their sum is negative (n < 37) the normalised
// output points away from gravity, and just above 0 noise is amplified many times. A reading is
// trusted once those taps carry at least half the filter's gain (60 samples, 1.2 s at 50
// frames/s), when its noise is within a third of a full filter's.
std::uint32_t firSettledSampleCount();

} // namespace orvane
