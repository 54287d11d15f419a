/*
 * Records how a run ends, under one mutex: the first ending sticks and wakes the waiters, and
 * failures pile up whatever the ending.
 */
#include "app/run_control.h"

namespace orvane {

void RunControl::endLocked(Ending ending, std::unique_lock<std::mutex>& lock) {
    // A later end or fail keeps the first ending and calls onEnd no second time.
    if (ending_)
        return;
    ending_ = ending;
    // Unlocked first, so onEnd may call ending() or failures() without deadlocking on mutex_.
    lock.unlock();
    ended_.notify_all();
    if (onEnd)
        onEnd();
}

void RunControl::end(Ending ending) {
    std::unique_lock<std::mutex> lock(mutex_);
    endLocked(ending, lock);
}

void RunControl::fail(const std::string& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    failures_.push_back(message);
    endLocked(Ending::Failed, lock);
}

std::optional<RunControl::Ending> RunControl::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return ending_.has_value(); });
    // This is nullopt when the limit passes with no ending.
    return ending_;
}

std::optional<RunControl::Ending> RunControl::ending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_;
}

std::vector<std::string> RunControl::failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

} // namespace orvane
