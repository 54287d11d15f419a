#pragma once

#include <cstdlib>

namespace orvane::bench {

// scripts/bench.sh --brief only checks that each benchmark still runs (ORVANE_BENCH_BRIEF set):
// the scenarios that take seconds of real time each then run their least.
inline int briefOr(int brief, int full) {
    return std::getenv("ORVANE_BENCH_BRIEF") ? brief : full;
}

} // namespace orvane::bench
