#pragma once

#include <cstdlib>

namespace orvane::fuzz {

// A promise of the code under test: when it does not hold, the abort is libFuzzer's finding (and
// fails the corpus replay).
inline void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace orvane::fuzz
