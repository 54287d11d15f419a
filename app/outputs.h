#pragma once

#include "app/queued_sink.h"
#include "app/readout_sink.h"
#include "app/run_control.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

// Where the acquisition loop's readings go besides the window: each output (CSV, recording
// status, alarm, MQTT) is a QueuedSink, so the loop hands over and goes on. Only trustworthy
// readings become rows. --count and --seconds are applied here, so that every output gets the
// same rows.
class Outputs : public ReadoutSink {
public:
    using Clock = std::chrono::steady_clock;

    // `start`: the run's start, from which the rows' times count.
    Outputs(RunControl& control, Clock::time_point start);

    // Before the run.
    void add(std::unique_ptr<EventSink> sink, std::size_t queueLimit);
    void limitRows(std::uint64_t count) { rowLimit_ = count; }
    void limitSeconds(double seconds) { secondsLimit_ = seconds; }

    // From the loop (worker thread).
    void refreshReadouts() override {}
    void sampleProcessed(const TowerReadings& readings) override;
    void linkChanged(bool connected) override;
    void stateChanged(ReadingState state) override;

    // After the loop has stopped: lets each output finish, in the order added, each within
    // `each`. Returns the events left with outputs that could not be waited for (blocked where
    // they cannot be interrupted, a name lookup say): 0 when every output ended.
    std::size_t finish(std::chrono::milliseconds each);
    std::uint64_t rows() const { return rows_.load(); }

private:
    ReadingEvent stamp(ReadingEvent::Kind kind) const;
    void push(const ReadingEvent& event);

    RunControl& control_;
    const Clock::time_point start_;
    std::vector<std::unique_ptr<QueuedSink>> sinks_; // fixed once the run starts
    std::optional<std::uint64_t> rowLimit_;
    std::optional<double> secondsLimit_;
    std::atomic<std::uint64_t> rows_{0};
};

} // namespace orvane
