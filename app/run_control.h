#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// How a run of the pipeline ends, told by whoever ends it (a limit, a signal, an output) to
// whoever waits for it (the monitor's main thread, the viewer's window). Any thread.
class RunControl {
public:
    enum class Ending {
        Limit,        // --count or --seconds reached
        Signal,       // interrupted
        OutputClosed, // the reader of standard output went away: a quiet end
        Failed,       // an output failed; failures() says how
    };

    // The first ending wins; a failure is always recorded, also after another ending.
    void end(Ending ending);
    void fail(const std::string& message);
    // Waits at most `limit` for an ending.
    std::optional<Ending> waitFor(std::chrono::milliseconds limit);
    std::optional<Ending> ending() const;
    std::vector<std::string> failures() const;

    // Called once, on the thread that ended the run first (set before the run starts).
    std::function<void()> onEnd;

private:
    void endLocked(Ending ending, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_; //!< guards ending_ and failures_
    std::condition_variable ended_;
    std::optional<Ending> ending_;
    std::vector<std::string> failures_;
};

} // namespace orvane
