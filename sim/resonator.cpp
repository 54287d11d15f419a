#include "sim/resonator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::sim {

Resonator::Resonator(double frequency, double damping, double stddev, double step)
    : omega_(2.0 * std::numbers::pi * frequency), damping_(damping), stddev_(stddev), step_(step),
      oneStep_(jumpOver(step)) {}

// With the velocity scaled by 1/w the stationary covariance is stddev^2 times the identity, so
// the noise a jump adds is stddev^2 (I - Phi Phi^T): whatever the length of the jump, the state
// keeps exactly that spread.
Resonator::Jump Resonator::jumpOver(double seconds) const {
    const double wd = omega_ * std::sqrt(1.0 - damping_ * damping_);
    const double decay = std::exp(-damping_ * omega_ * seconds);
    const double c = std::cos(wd * seconds), s = std::sin(wd * seconds);
    const double k = damping_ * omega_ / wd;
    Jump j{};
    j.phi[0][0] = decay * (c + k * s);
    j.phi[0][1] = decay * s * omega_ / wd;
    j.phi[1][0] = -decay * s * omega_ / wd;
    j.phi[1][1] = decay * (c - k * s);
    const double var = stddev_ * stddev_;
    const double q11 = var * (1.0 - j.phi[0][0] * j.phi[0][0] - j.phi[0][1] * j.phi[0][1]);
    const double q21 = -var * (j.phi[1][0] * j.phi[0][0] + j.phi[1][1] * j.phi[0][1]);
    const double q22 = var * (1.0 - j.phi[1][0] * j.phi[1][0] - j.phi[1][1] * j.phi[1][1]);
    j.l11 = std::sqrt(std::max(q11, 0.0));
    j.l21 = j.l11 > 0 ? q21 / j.l11 : 0.0;
    j.l22 = std::sqrt(std::max(q22 - j.l21 * j.l21, 0.0));
    return j;
}

void Resonator::start(std::mt19937_64& random) {
    position_ = stddev_ * normal_(random);
    velocity_ = stddev_ * normal_(random);
}

double Resonator::advance(std::int64_t steps, std::mt19937_64& random) {
    const Jump j = steps == 1 ? oneStep_ : jumpOver(static_cast<double>(steps) * step_);
    const double z1 = normal_(random), z2 = normal_(random);
    const double p = j.phi[0][0] * position_ + j.phi[0][1] * velocity_ + j.l11 * z1;
    const double v = j.phi[1][0] * position_ + j.phi[1][1] * velocity_ + j.l21 * z1 + j.l22 * z2;
    position_ = p;
    velocity_ = v;
    return position_;
}

} // namespace orvane::sim
