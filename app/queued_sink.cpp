#include "app/queued_sink.h"

namespace orvane {
namespace {

// How long an abandoned sink has to notice and end.
constexpr std::chrono::milliseconds kAbandonGrace{500};
// What the destructor waits when nobody called finish().
constexpr std::chrono::milliseconds kFinishLimit{2000};

} // namespace

QueuedSink::QueuedSink(std::unique_ptr<EventSink> sink, std::size_t limit)
    : sink_(std::move(sink)), limit_(limit > 0 ? limit : 1) {
    thread_ = std::thread([this] { run(); });
}

QueuedSink::~QueuedSink() {
    if (!finished_)
        finish(kFinishLimit);
}

void QueuedSink::push(const ReadingEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        if (queue_.size() >= limit_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(event);
    }
    wake_.notify_one();
}

std::size_t QueuedSink::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void QueuedSink::run() {
    sink_->start();
    for (;;) {
        ReadingEvent event;
        std::size_t dropped = 0;
        bool have = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, kTickInterval, [this] { return stopping_ || !queue_.empty(); });
            if (!queue_.empty()) {
                event = queue_.front();
                queue_.pop_front();
                have = true;
            }
            dropped = dropped_;
            dropped_ = 0;
            if (!have && stopping_)
                break;
        }
        if (dropped > 0)
            sink_->dropped(dropped);
        if (have)
            sink_->handle(event);
        sink_->tick();
        if (sink_->abandoned()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                break;
        }
    }
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left = queue_.size() + dropped_;
    }
    sink_->finish(left);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    ended_cv_.notify_all();
}

bool QueuedSink::finish(std::chrono::milliseconds within) {
    finished_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ended = ended_cv_.wait_for(lock, within, [this] { return ended_; });
    }
    if (!ended) {
        sink_->abandon();
        std::unique_lock<std::mutex> lock(mutex_);
        ended = ended_cv_.wait_for(lock, kAbandonGrace, [this] { return ended_; });
    }
    if (ended) {
        thread_.join();
        return true;
    }
    // Blocked where it cannot be interrupted: the thread and its sink are left to the process's
    // end, which is near (this is how a run ends).
    thread_.detach();
    (void)sink_.release();
    return false;
}

} // namespace orvane
