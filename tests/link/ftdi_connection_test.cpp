// Timing policy of FtdiConnection: read time-outs, quiet-read budgets, the overall receive limit,
// failed reads and flush, driven by a scripted device on a virtual clock.
#include "tests/link/ftdi_fake_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvane {
namespace {

using std::chrono::milliseconds;
using test_support::RecordingStage;
using testing::FakeDevice;
using testing::FakeSource;

// Points the global linkClock at the fake device, so time moves only through the device's reads
// and sleeps. The connection is destroyed first, while the fake clock is still installed, and then
// the saved clock is put back.
class FtdiConnectionTest : public ::testing::Test {
protected:
    FtdiConnectionTest() {
        savedClock = linkClock;
        linkClock = &device;
        auto* source = new FakeSource(device);
        source->isOpen = true;
        source->setDownstream(&consumer);
        // Wires the consumer at once, so no test depends on the first pump to do it.
        source->applyPendingDownstream();
        connection = std::make_unique<FtdiConnection>(source, source);
    }
    ~FtdiConnectionTest() override {
        connection.reset();
        linkClock = savedClock;
    }

    bool done() const { return connection->source->done; }

    FakeDevice device;
    RecordingStage consumer;
    std::unique_ptr<FtdiConnection> connection;
    LinkClock* savedClock = nullptr;
};

// timeoutMs is given to receive; readTimeoutMs is the time-out of each device read; budget is how
// many quiet reads happen before receive gives up.
struct BudgetCase {
    std::int32_t timeoutMs;
    std::uint32_t readTimeoutMs;
    std::size_t budget;
};

class ReceiveBudgetTest : public FtdiConnectionTest,
                          public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(ReceiveBudgetTest, QuietLinkGivesUpAfterItsBudgetOfReads) {
    const BudgetCase c = GetParam();
    EXPECT_FALSE(connection->receive(c.timeoutMs));
    ASSERT_EQ(device.reads.size(), c.budget);
    for (const auto& read : device.reads) {
        EXPECT_EQ(read.timeoutMs, c.readTimeoutMs);
        EXPECT_EQ(read.requested, 512u);
    }
    // Each quiet read costs its full read time-out on the fake clock. For example, 88 reads of 20
    // ms give 1760 ms for a 1800 ms time-out.
    EXPECT_EQ(device.elapsed, milliseconds(c.readTimeoutMs * c.budget));
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ReceiveBudgetTest,
                         ::testing::Values(BudgetCase{1800, 20, 88}, BudgetCase{201, 20, 8},
                                           BudgetCase{200, 40, 4}, BudgetCase{6, 1, 4},
                                           BudgetCase{5, 5, 1}, BudgetCase{0, 0, 1}),
                         [](const auto& test) { return std::to_string(test.param.timeoutMs); });

// With 200 ms the budget is 4 quiet reads: ab, quiet (1), cd, quiet (2, 3), ef, quiet (4). That
// stops after 7 reads, leaves gh in the script and delivers abcdef.
TEST_F(FtdiConnectionTest, ReadsThatDeliverBytesDoNotSpendTheBudget) {
    // Quiet reads are counted over the whole call, not only consecutive ones.
    device.queueBytes("ab");
    device.queueQuiet();
    device.queueBytes("cd");
    device.queueQuiet(2);
    device.queueBytes("ef");
    device.queueQuiet();
    device.queueBytes("gh");
    EXPECT_FALSE(connection->receive(200));
    EXPECT_EQ(device.reads.size(), 7u);
    EXPECT_EQ(device.scriptLeft(), 1u);
    EXPECT_EQ(std::string(consumer.received.begin(), consumer.received.end()), "abcdef");
}

TEST_F(FtdiConnectionTest, DoneDuringTheFirstReadEndsReceiveAtOnce) {
    // The first block completes the reply, so done is set during the first read and receive
    // returns true without reading "waiting".
    consumer.completes = [](const ByteBuffer&) { return true; };
    device.queueBytes(":1234567");
    device.queueBytes("waiting");
    EXPECT_TRUE(connection->receive(1800));
    EXPECT_EQ(device.reads.size(), 1u);
    EXPECT_EQ(device.scriptLeft(), 1u);
}

TEST_F(FtdiConnectionTest, DoneSetBeforeTheCallIsReportedWhenTheBudgetIsSpent) {
    connection->source->signalDone(1);
    // A done flag set beforehand does not end the call early. For 200 ms, all 4 quiet reads happen
    // first, then receive reports true.
    EXPECT_TRUE(connection->receive(200));
    EXPECT_EQ(device.reads.size(), 4u);
}

TEST_F(FtdiConnectionTest, EndlessBytesWithoutAReplyEndAtFourTimesTheTimeout) {
    struct Case {
        std::int32_t timeoutMs;
        milliseconds deliveryTime;
        // Time-outs of 5 and 0 both give 80, the 20 ms floor times four.
        std::int32_t limitMs; // four times the time-out, at least four times 20 ms
    };
    for (const Case c : {Case{1800, milliseconds(1), 7200}, Case{200, milliseconds(3), 800},
                         Case{21, milliseconds(2), 84}, Case{5, milliseconds(1), 80},
                         Case{0, milliseconds(1), 80}}) {
        SCOPED_TRACE(c.timeoutMs);
        // Noise makes every read deliver bytes after deliveryTime. The limit is the only thing
        // that ends receive, so reads = ceil(limit / deliveryTime); for 200 ms that is ceil(800 /
        // 3) = 267.
        device.whenIdle = FakeDevice::Idle::Noise;
        device.deliveryTime = c.deliveryTime;
        // The fixture is reused across the loop, so reads are cleared and time is measured from
        // this start.
        device.reads.clear();
        const auto start = device.elapsed;
        EXPECT_FALSE(connection->receive(c.timeoutMs));
        const auto spent = device.elapsed - start;
        EXPECT_GE(spent, milliseconds(c.limitMs));
        EXPECT_LT(spent, milliseconds(c.limitMs) + c.deliveryTime + milliseconds(1));
        EXPECT_EQ(device.reads.size(),
                  static_cast<std::size_t>((c.limitMs + c.deliveryTime.count() - 1) /
                                           c.deliveryTime.count()));
    }
}

// With a time-out of 5 ms or less the budget is one quiet read; until it comes, a reply that is
// still arriving in pieces is waited for, as with any other time-out.
class ShortTimeOutTest : public FtdiConnectionTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The reply counts as complete once 8 bytes have arrived, and each read takes 2 ms.
        consumer.completes = [this](const ByteBuffer&) { return consumer.received.size() >= 8; };
        device.deliveryTime = milliseconds(2);
    }
};

TEST_P(ShortTimeOutTest, AReplyArrivingInPiecesIsWaitedFor) {
    // The pieces add up to 8 bytes on the fourth read, so "next" is never read.
    for (const char* piece : {":1", "23", "45", "67"})
        device.queueBytes(piece);
    device.queueBytes("next");
    EXPECT_TRUE(connection->receive(GetParam()));
    EXPECT_EQ(device.reads.size(), 4u);
    EXPECT_EQ(device.scriptLeft(), 1u);
}

TEST_P(ShortTimeOutTest, OneQuietReadEndsIt) {
    device.queueBytes(":1");
    device.queueBytes("23");
    // Only 4 bytes have arrived when this quiet read uses up the one-read budget, so receive fails
    // with "4567" unread.
    device.queueQuiet();
    device.queueBytes("4567");
    EXPECT_FALSE(connection->receive(GetParam()));
    EXPECT_EQ(device.reads.size(), 3u);
    EXPECT_EQ(device.scriptLeft(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ShortTimeOutTest, ::testing::Values(0, 1, 5));

TEST_F(FtdiConnectionTest, FailedReadsTakeTheirReadTimeout) {
    // Fail makes every read fail. Each failure is followed by a sleep of that read's time-out: 88
    // sleeps of 20 ms for 1800 ms.
    device.whenIdle = FakeDevice::Idle::Fail;
    EXPECT_FALSE(connection->receive(1800));
    ASSERT_EQ(device.reads.size(), 88u);
    ASSERT_EQ(device.sleeps.size(), 88u);
    for (const auto& sleep : device.sleeps)
        EXPECT_EQ(sleep, milliseconds(20));
    EXPECT_EQ(device.elapsed, milliseconds(88 * 20));

    device.sleeps.clear();
    // flush(10) makes three reads of 10 ms, and each failed read is padded with a 10 ms sleep.
    connection->flush(10);
    EXPECT_EQ(device.sleeps,
              (std::vector<std::chrono::steady_clock::duration>(3, milliseconds(10))));
}

TEST_F(FtdiConnectionTest, QuietAndDeliveringReadsAreNotPadded) {
    device.queueBytes("x");
    device.queueQuiet();
    connection->receive(1800);
    // Sleeps are added only after failed reads.
    EXPECT_TRUE(device.sleeps.empty());
}

struct FlushCase {
    const char* name;
    std::int32_t timeoutMs;
    // readTimeouts lists the exact time-out of each read flush makes, in order.
    int bytesOnRead; // 1-based read that delivers bytes, 0 for none
    std::vector<std::uint32_t> readTimeouts;
};

class FlushTest : public FtdiConnectionTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushTest, ReadsAsManyTimesAsItsTimeoutAllowsThenClearsDone) {
    const FlushCase& c = GetParam();
    for (int i = 1; i < c.bytesOnRead; ++i)
        device.queueQuiet();
    if (c.bytesOnRead > 0)
        device.queueBytes("e");
    consumer.completes = [](const ByteBuffer&) { return true; };
    connection->source->signalDone(1);

    // done is set before the call, and flush must return true with done cleared. The consumer
    // receives the one byte only in cases that queue it.
    EXPECT_TRUE(connection->flush(c.timeoutMs));
    std::vector<std::uint32_t> timeouts;
    for (const auto& read : device.reads)
        timeouts.push_back(read.timeoutMs);
    EXPECT_EQ(timeouts, c.readTimeouts);
    EXPECT_FALSE(done());
    EXPECT_EQ(consumer.received.size(), c.bytesOnRead > 0 ? 1u : 0u);
}

// A zero time-out still makes one read of 1 ms, and 100 ms is read in 50 ms steps and then one
// read of 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, FlushTest,
    ::testing::Values(FlushCase{"ten_quiet", 10, 0, {10, 10, 10}},
                      FlushCase{"ten_bytes_on_second", 10, 2, {10, 10}},
                      FlushCase{"fifty_bytes_on_first", 50, 1, {50}}, FlushCase{"zero", 0, 0, {1}},
                      FlushCase{"zero_with_bytes", 0, 1, {1}},
                      FlushCase{
                          "hundred_quiet", 100, 0, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 100}},
                      FlushCase{"hundred_bytes_on_third", 100, 3, {50, 50, 50, 100}}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace orvane
