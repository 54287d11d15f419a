#pragma once

#include "app/output_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

// A file written by a thread of its own, so that a slow or full disk never holds up whoever
// produces the bytes (the acquisition loop): append() only queues them. The thread writes what is
// queued at least every kFlushInterval and hands it to the system, so a killed process loses at
// most that much. With daily files, what was appended on a day goes into that day's file.
class AsyncFileWriter {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{500};
    // Bytes the queue holds at most; beyond, the oldest are dropped and counted (a disk that
    // stalls for longer than this is gone for the recording).
    static constexpr std::size_t kQueueLimit = 16u << 20;

    AsyncFileWriter() = default;
    AsyncFileWriter(const AsyncFileWriter&) = delete;
    AsyncFileWriter& operator=(const AsyncFileWriter&) = delete;
    ~AsyncFileWriter() { close(); }

    // Opens the file (see OutputFile) and starts the thread. False with one line in `error`.
    bool open(const OutputFileSpec& files, std::string& error);
    // One file at `path`: an existing one is an error unless `overwrite`.
    bool open(const std::string& path, bool overwrite, std::string& error);
    // Queues bytes, stamped with the clock's time. Any thread; never waits for the disk.
    void append(const void* data, std::size_t length);
    // Whether a write failed; error() then says how, in one line. Any thread.
    bool failed() const { return failed_.load(); }
    std::string error() const;
    // Writes what is queued and closes the file; false when anything failed. Idempotent.
    bool close();
    // The path written to now.
    std::string path() const;

    // Called once, on the writer's thread, when a write first fails (set before open).
    std::function<void(const std::string& error)> onFailure;
    // The wall clock, seconds since 1970, that decides the day (set before open; tests drive it).
    std::function<double()> clock;

private:
    struct Chunk {
        double time;
        std::vector<unsigned char> bytes;
    };
    void writeLoop();
    void fail(const std::string& why);
    double now() const;

    OutputFile file_; // used only by the writer's thread once it runs
    std::thread thread_;
    mutable std::mutex mutex_;     //!< guards queue_, queued_, dropped_, stopping_, error_, path_
    std::condition_variable wake_; // stop, or a large queue
    std::deque<Chunk> queue_;
    std::size_t queued_ = 0;  // bytes in queue_
    std::size_t dropped_ = 0; // bytes dropped, not yet said
    bool stopping_ = false;
    std::string error_;
    std::string path_;
    std::atomic<bool> failed_{false};
};

} // namespace orvane
