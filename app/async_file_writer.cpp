/*
 * Keeps the producer away from the disk. append() stamps bytes with the clock and queues them in
 * chunks under mutex_. The thread started by open() wakes every kFlushInterval, or once
 * kEagerBytes are queued, takes the whole queue, rolls the file to each chunk's time and writes
 * the chunk. The first error stops writing and is reported once through fail(). close() sets
 * stopping_, wakes and joins the thread, then closes the file.
 */
#include "app/async_file_writer.h"

#include "app/messages.h"

#include <cerrno>
#include <cstring>

namespace orvane {
namespace {

// The writer is woken early when this much is queued, so memory stays bounded at high rates.
constexpr std::size_t kEagerBytes = 64 * 1024;

} // namespace

double AsyncFileWriter::now() const {
    // When set, clock replaces the system clock for both opening and stamping.
    if (clock)
        return clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool AsyncFileWriter::open(const std::string& path, bool overwrite, std::string& error) {
    OutputFileSpec files;
    files.path = path;
    files.mode = overwrite ? OutputFileSpec::Mode::Overwrite : OutputFileSpec::Mode::Create;
    files.option = "--record";
    return open(files, error);
}

bool AsyncFileWriter::open(const OutputFileSpec& files, std::string& error) {
    bool fresh = false;
    if (!file_.open(files, now(), fresh, error))
        return false;
    // path_ is set before the thread starts, so path() returns the right value from its first
    // call.
    path_ = file_.path();
    thread_ = std::thread([this] { writeLoop(); });
    return true;
}

std::string AsyncFileWriter::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void AsyncFileWriter::append(const void* data, std::size_t length) {
    if (length == 0)
        return;
    const double time = now();
    bool eager = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Appends of the same moment share a chunk; the day can only change between chunks.
        if (queue_.empty() || queue_.back().time != time)
            queue_.push_back({time, {}});
        queue_.back().bytes.insert(queue_.back().bytes.end(), bytes, bytes + length);
        queued_ += length;
        // Whole chunks are dropped from the front, but the newest is kept, so a single chunk
        // larger than kQueueLimit stays queued.
        while (queued_ > kQueueLimit && queue_.size() > 1) {
            queued_ -= queue_.front().bytes.size();
            dropped_ += queue_.front().bytes.size();
            queue_.pop_front();
        }
        eager = queued_ >= kEagerBytes;
    }
    // The writer is notified outside the lock; a smaller queue waits for the flush interval.
    if (eager)
        wake_.notify_one();
}

std::string AsyncFileWriter::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void AsyncFileWriter::fail(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first error is kept, and only that one reaches onFailure.
        if (!error_.empty())
            return;
        error_ = why;
    }
    failed_ = true;
    if (onFailure)
        onFailure(why);
}

void AsyncFileWriter::writeLoop() {
    std::deque<Chunk> batch;
    for (;;) {
        bool last = false;
        std::size_t dropped = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait also ends on timeout, so a small queue is still written every flush
            // interval.
            wake_.wait_for(lock, kFlushInterval,
                           [this] { return stopping_ || queued_ >= kEagerBytes; });
            // batch was cleared at the end of the previous round, so the swap leaves queue_ empty.
            batch.swap(queue_);
            queued_ = 0;
            dropped = dropped_;
            dropped_ = 0;
            // stopping_ is read under the same lock as the swap, so the final round writes
            // everything queued before close().
            last = stopping_;
        }
        if (dropped > 0)
            say(Priority::Warning, std::to_string(dropped) + " bytes of the recording dropped: " +
                                       file_.path() + " did not keep up");
        for (const Chunk& chunk : batch) {
            // After a failure, the remaining chunks are discarded.
            if (failed_)
                break;
            std::string error;
            bool rolled = false, fresh = false;
            // Rolling by the chunk's own time puts bytes queued before 00:00 UTC into the earlier
            // day's file, even when they are written after it.
            if (!file_.roll(chunk.time, rolled, fresh, error)) {
                fail(error);
                break;
            }
            if (rolled) {
                // Other threads read path_ through path(), so it is changed under the lock.
                std::lock_guard<std::mutex> lock(mutex_);
                path_ = file_.path();
            }
            if (const int e = file_.write(chunk.bytes.data(), chunk.bytes.size()); e != 0)
                fail("cannot write " + file_.path() + ": " + std::strerror(e));
        }
        batch.clear();
        if (last)
            return;
    }
}

bool AsyncFileWriter::close() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    std::string error;
    // A close error is reported only if nothing failed earlier, so the first error is the one
    // kept.
    if (!file_.close(error) && !failed_)
        fail(error);
    return !failed_;
}

} // namespace orvane
