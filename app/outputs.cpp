/*
 * Fans the acquisition loop's events out to every added QueuedSink, stamping each with the time
 * since the run's start and the wall clock. sampleProcessed keeps only live readings, applies the
 * seconds and row limits, and ends the run through RunControl once one is reached. Link and state
 * changes go to every sink unfiltered. finish stops the sinks in the order added and counts the
 * events they strand.
 */
#include "app/outputs.h"

namespace orvane {

Outputs::Outputs(RunControl& control, Clock::time_point start) : control_(control), start_(start) {}

void Outputs::add(std::unique_ptr<EventSink> sink, std::size_t queueLimit) {
    sinks_.push_back(std::make_unique<QueuedSink>(std::move(sink), queueLimit));
}

ReadingEvent Outputs::stamp(ReadingEvent::Kind kind) const {
    ReadingEvent e;
    e.kind = kind;
    // Both clocks are read together: the steady clock keeps row times monotonic, and unixTime
    // gives the matching wall time.
    e.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    e.unixTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return e;
}

void Outputs::push(const ReadingEvent& event) {
    for (const auto& sink : sinks_)
        sink->push(event);
}

void Outputs::sampleProcessed(const TowerReadings& readings) {
    // Only trustworthy readings are rows: a gap in the time column is how a log shows that
    // there was none.
    if (readings.state != ReadingState::Live)
        return;
    ReadingEvent e = stamp(ReadingEvent::Kind::Reading);
    // A reading stamped past the seconds limit is not written; it ends the run instead.
    if (secondsLimit_ && e.seconds > *secondsLimit_) {
        control_.end(RunControl::Ending::Limit);
        return;
    }
    if (rowLimit_ && rows_.load() >= *rowLimit_)
        return;
    e.readings = readings;
    push(e);
    // fetch_add returns the previous count: with a limit of 3, the third row makes rows 3 and ends
    // the run.
    const std::uint64_t rows = rows_.fetch_add(1) + 1;
    if (rowLimit_ && rows >= *rowLimit_)
        control_.end(RunControl::Ending::Limit);
}

void Outputs::linkChanged(bool connected) {
    ReadingEvent e = stamp(ReadingEvent::Kind::Link);
    e.connected = connected;
    push(e);
}

void Outputs::stateChanged(ReadingState state) {
    ReadingEvent e = stamp(ReadingEvent::Kind::State);
    e.state = state;
    push(e);
}

std::size_t Outputs::finish(std::chrono::milliseconds each) {
    std::size_t left = 0;
    for (const auto& sink : sinks_) {
        if (!sink->finish(each))
            left += sink->pending() + 1; // and the one it was stuck on
    }
    return left;
}

} // namespace orvane
