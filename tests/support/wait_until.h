#pragma once

// Waiting for a condition with a deadline instead of for a fixed time: a test then passes on a
// loaded machine and takes no longer than it needs on an idle one.

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::test_support {

// Checks `done` until it holds (true) or `limit` has passed (false, after one last check).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace orvane::test_support
