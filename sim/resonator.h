#pragma once

#include <cstdint>
#include <random>

namespace orvane::sim {

// A lightly damped second-order resonator driven by white noise (the sway of a tower in the wind),
// sampled exactly: x'' + 2 Z w x' + w^2 x = white noise, with w = 2 pi F and the noise scaled so
// that x has the standard deviation asked for. Its spectrum peaks at F (at F sqrt(1 - 2 Z^2),
// to be exact). It starts in its stationary state, so any stretch of it has that spread, and any
// number of steps is taken in one exact jump: a host that reads late sees the same process.
class Resonator {
public:
    // frequency in Hz (> 0), damping as a ratio of critical damping (0 < Z < 1), stddev of the
    // position (>= 0), step in seconds (> 0).
    Resonator(double frequency, double damping, double stddev, double step);

    // Draws the stationary starting state.
    void start(std::mt19937_64& random);
    // Moves on by `steps` steps (>= 1) and returns the new position.
    double advance(std::int64_t steps, std::mt19937_64& random);
    double position() const { return position_; }

private:
    // The state's transition over `seconds`, and the Cholesky factor of the noise it adds.
    struct Jump {
        double phi[2][2];
        double l11, l21, l22;
    };
    Jump jumpOver(double seconds) const;

    double omega_, damping_, stddev_, step_;
    Jump oneStep_;
    // The velocity is kept divided by omega, so that both components have the spread stddev_.
    double position_ = 0, velocity_ = 0;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

} // namespace orvane::sim
