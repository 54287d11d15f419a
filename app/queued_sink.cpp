#include "app/queued_sink.h"

namespace orvane {
namespace {

// How long an abandoned sink has to notice and end.
constexpr std::chrono::milliseconds kAbandonGrace{500};
// What the destructor waits when nobody called finish().
constexpr std::chrono::milliseconds kFinishLimit{2000};

} // namespace

QueuedSink::QueuedSink(std::unique_ptr<EventSink> sink, std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->limit = limit > 0 ? limit : 1;
    // The thread shares the state: a sink left behind at the end keeps what it uses.
    thread_ = std::thread([state = state_] { run(*state); });
}

QueuedSink::~QueuedSink() {
    if (!finished_)
        finish(kFinishLimit);
}

EventSink& QueuedSink::sink() {
    return *state_->sink;
}

void QueuedSink::push(const ReadingEvent& event) {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping)
            return;
        if (s.queue.size() >= s.limit) {
            s.queue.pop_front();
            ++s.dropped;
        }
        s.queue.push_back(event);
    }
    s.wake.notify_one();
}

std::size_t QueuedSink::pending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue.size();
}

void QueuedSink::run(State& s) {
    EventSink& sink = *s.sink;
    sink.start();
    for (;;) {
        ReadingEvent event;
        std::size_t dropped = 0;
        bool have = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait_for(lock, kTickInterval, [&s] { return s.stopping || !s.queue.empty(); });
            if (!s.queue.empty()) {
                event = s.queue.front();
                s.queue.pop_front();
                have = true;
            }
            dropped = s.dropped;
            s.dropped = 0;
            if (!have && s.stopping)
                break;
        }
        if (dropped > 0)
            sink.dropped(dropped);
        if (have)
            sink.handle(event);
        sink.tick();
        if (sink.abandoned()) {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.stopping)
                break;
        }
    }
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        left = s.queue.size() + s.dropped;
    }
    sink.finish(left);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ended = true;
    }
    s.endedChanged.notify_all();
}

bool QueuedSink::finish(std::chrono::milliseconds within) {
    finished_ = true;
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_one();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        ended = s.endedChanged.wait_for(lock, within, [&s] { return s.ended; });
    }
    if (!ended) {
        s.sink->abandon();
        std::unique_lock<std::mutex> lock(s.mutex);
        ended = s.endedChanged.wait_for(lock, kAbandonGrace, [&s] { return s.ended; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    // Blocked where it cannot be interrupted: the thread, which shares the sink and its queue,
    // is left to the process's end, which is near (this is how a run ends).
    thread_.detach();
    return false;
}

} // namespace orvane
