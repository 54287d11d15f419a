// Outputs behind bounded queues: a slow or stalled one holds up nothing but itself.
#include "app/csv_sink.h"
#include "app/queued_sink.h"
#include "app/run_control.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#endif

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;

ReadingEvent row(std::uint32_t sample) {
    ReadingEvent e;
    e.seconds = sample * 0.02;
    e.readings.sampleCount = sample;
    e.readings.state = ReadingState::Live;
    return e;
}

// A sink that records what it gets and can be held inside handle() by the test.
class HeldSink : public EventSink {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true;
        bool inside = false;
        bool ignoreAbandon = false;
        std::vector<std::uint32_t> handled;
        std::size_t dropped = 0;
        std::size_t left = 0;
        bool finished = false;
    };
    explicit HeldSink(Shared& s) : s_(s) {}

    void handle(const ReadingEvent& e) override {
        std::unique_lock<std::mutex> lock(s_.mutex);
        s_.inside = true;
        s_.changed.notify_all();
        // Held until released, or (unless told to ignore it) until the run stops waiting.
        while (s_.hold && (s_.ignoreAbandon || !abandoned()))
            s_.changed.wait_for(lock, 5ms);
        s_.handled.push_back(e.readings.sampleCount);
        s_.inside = false;
    }
    void dropped(std::size_t count) override {
        std::lock_guard<std::mutex> lock(s_.mutex);
        s_.dropped += count;
    }
    void finish(std::size_t left) override {
        std::lock_guard<std::mutex> lock(s_.mutex);
        s_.left = left;
        s_.finished = true;
        s_.changed.notify_all();
    }

private:
    Shared& s_;
};

void waitInside(HeldSink::Shared& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    ASSERT_TRUE(s.changed.wait_for(lock, 10s, [&] { return s.inside; }));
}

TEST(QueuedSink, AFullQueueDropsTheOldestAndCountsThem) {
    HeldSink::Shared shared;
    QueuedSink queued(std::make_unique<HeldSink>(shared), 10);
    queued.push(row(0));
    waitInside(shared); // the sink holds event 0; the queue is empty again
    for (std::uint32_t i = 1; i <= 15; ++i)
        queued.push(row(i)); // the loop never waits for the sink
    EXPECT_EQ(queued.pending(), 10u);
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.hold = false;
    }
    shared.changed.notify_all();
    EXPECT_TRUE(queued.finish(10s));
    std::lock_guard<std::mutex> lock(shared.mutex);
    EXPECT_EQ(shared.dropped, 5u);
    std::vector<std::uint32_t> expected{0};
    for (std::uint32_t i = 6; i <= 15; ++i)
        expected.push_back(i);
    EXPECT_EQ(shared.handled, expected);
    EXPECT_TRUE(shared.finished);
    EXPECT_EQ(shared.left, 0u);
}

TEST(QueuedSink, AStalledSinkIsAbandonedAtTheEndAndToldWhatItNeverGot) {
    HeldSink::Shared shared;
    QueuedSink queued(std::make_unique<HeldSink>(shared), 100);
    for (std::uint32_t i = 0; i < 4; ++i)
        queued.push(row(i));
    waitInside(shared);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(queued.finish(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    std::lock_guard<std::mutex> lock(shared.mutex);
    EXPECT_TRUE(shared.finished);
    EXPECT_EQ(shared.left, 3u); // event 0 was handed over; 1 to 3 never were
}

TEST(QueuedSink, ASinkThatNeverReturnsIsLeftBehindInBoundedTime) {
    HeldSink::Shared shared;
    shared.ignoreAbandon = true;
    {
        QueuedSink queued(std::make_unique<HeldSink>(shared), 100);
        queued.push(row(0));
        waitInside(shared);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(queued.finish(50ms));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // Let the left-behind thread end before the test's objects go.
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.hold = false;
    }
    shared.changed.notify_all();
    std::unique_lock<std::mutex> lock(shared.mutex);
    EXPECT_TRUE(shared.changed.wait_for(lock, 10s, [&] { return shared.finished; }));
}

#ifndef _WIN32 // fifos
// The CSV into a fifo: the test holds its reading end, which it never reads or closes early.
struct Fifo {
    std::string path = test_support::scratchDir() + "csv-" + std::to_string(++count) + ".fifo";
    int reader = -1;
    static inline int count = 0;

    Fifo() {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
    }
    ~Fifo() { closeReader(); }
    void closeReader() {
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    }
    std::unique_ptr<OutputFile> writer() const {
        OutputFileSpec files;
        files.path = path;
        files.mode = OutputFileSpec::Mode::Append;
        auto file = std::make_unique<OutputFile>();
        bool fresh = false;
        std::string error;
        EXPECT_TRUE(file->open(files, 0, fresh, error)) << error;
        return file;
    }
};

// The CSV into a pipe nobody reads: the run still ends, and says what was never written.
TEST(CsvSink, APipeNobodyReadsHoldsUpOnlyItselfAndTheEndSaysWhatWasLost) {
    Fifo fifo;
    RunControl control;
    QueuedSink queued(
        std::make_unique<CsvSink>(fifo.writer(), true, TowerGeometry{}, std::nullopt, control),
        100000);
    // Far more than a pipe holds (64 KiB): the sink's thread ends up waiting for room.
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < 20000; ++i)
        queued.push(row(i));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "pushing never waits";
    EXPECT_TRUE(queued.finish(100ms));
    const auto failures = control.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("rows never written to " + fifo.path), std::string::npos)
        << failures[0];
}

TEST(CsvSink, AReaderThatGoesAwayIsAFailedLog) {
    std::signal(SIGPIPE, SIG_IGN); // as the programs do: a write then fails with EPIPE
    Fifo fifo;
    RunControl control;
    QueuedSink queued(
        std::make_unique<CsvSink>(fifo.writer(), true, TowerGeometry{}, std::nullopt, control),
        100);
    fifo.closeReader();
    queued.push(row(1));
    EXPECT_EQ(control.waitFor(10s), RunControl::Ending::Failed);
    EXPECT_TRUE(queued.finish(1s));
    EXPECT_EQ(control.failures(),
              std::vector<std::string>{"cannot write " + fifo.path + ": Broken pipe"});
}
#endif

} // namespace
} // namespace orvane
