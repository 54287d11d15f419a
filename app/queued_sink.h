#pragma once

#include "app/reading_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {

// An output of the acquisition pipeline (a CSV, the alarm, MQTT...). Its calls come on a thread
// of its own (see QueuedSink), never on the loop's.
class EventSink {
public:
    virtual ~EventSink() = default;
    // First, on the sink's thread (a connection to make, a line to say).
    virtual void start() {}
    virtual void handle(const ReadingEvent& event) = 0;
    // Events were dropped since the last handle: the queue was full, the sink too slow.
    virtual void dropped(std::size_t count) { (void)count; }
    // Called at least every tick interval while no event comes, and between events.
    virtual void tick() {}
    // The end of the run, after the last event taken. `abandoned()` turns true when the run will
    // not wait any longer: a sink blocked on its output gives up then, and `left` events were
    // never handed to it.
    virtual void finish(std::size_t left) { (void)left; }

    // Set when the run stops waiting for this sink (QueuedSink::finish). Any thread.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_.load(); }

private:
    std::atomic<bool> abandoned_{false};
};

// Runs an EventSink on a thread of its own behind a bounded queue, so that a slow or stalled
// output (a pipe nobody reads, a broker that does not answer) never holds up the loop or the
// other outputs. When the queue is full the oldest events are dropped and counted.
class QueuedSink {
public:
    static constexpr std::chrono::milliseconds kTickInterval{100};

    QueuedSink(std::unique_ptr<EventSink> sink, std::size_t limit);
    // Finishes within kFinishLimit when finish() was not called.
    ~QueuedSink();
    QueuedSink(const QueuedSink&) = delete;
    QueuedSink& operator=(const QueuedSink&) = delete;

    // Any thread; never waits for the sink.
    void push(const ReadingEvent& event);
    // Lets the sink take what is queued and finish, waiting at most `within`; after that the sink
    // is abandoned (told to give up) and given a short while more. False when it still had not
    // ended: its thread is then left to the process's end, with the sink and the queue it shares.
    bool finish(std::chrono::milliseconds within);
    // Events queued and not yet taken by the sink.
    std::size_t pending() const;
    EventSink& sink();

private:
    // Shared by the owner and the sink's thread.
    struct State {
        std::unique_ptr<EventSink> sink;
        std::size_t limit = 1;
        std::mutex mutex;                     //!< guards queue, dropped, stopping, ended
        std::condition_variable wake;         // an event, or stop
        std::condition_variable endedChanged; // the sink has finished
        std::deque<ReadingEvent> queue;
        std::size_t dropped = 0;
        bool stopping = false;
        bool ended = false;
    };
    static void run(State& state);

    std::shared_ptr<State> state_;
    bool finished_ = false; // finish() has run; owner thread only
    std::thread thread_;
};

} // namespace orvane
