// GrowBuffer's growth steps and the ReceiveBuffer stage.
#include "link/grow_buffer.h"
#include "link/receive_buffer.h"
#include "tests/link/ftdi_fake_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

namespace orvane {
namespace {

using test_support::RecordingStage;

// Checks how GrowBuffer sizes and refills its block and how ReceiveBuffer keeps and forwards what
// it is given. Buffers are filled with counting(), whose bytes run up from `first` and wrap after
// 255, so a byte that lands in the wrong place after a move fails the equality checks. TestHeap is
// passed in as the buffer's reallocate function, which lets a test refuse memory and count
// requests. ReceiveBuffer is wired to a RecordingStage consumer or a FakeSource upstream, through
// setDownstream then applyPendingDownstream, to watch blocks go down and done signals go up.
std::vector<std::uint8_t> counting(std::uint32_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A fresh buffer holds 1024 bytes: cursor begins at begin, and end marks begin plus capacity.
TEST(GrowBufferTest, StartsWithOneKilobyte) {
    GrowBuffer buffer;
    EXPECT_EQ(buffer.capacity, 1024u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.cursor, buffer.begin);
    EXPECT_EQ(buffer.end, buffer.begin + 1024);
}

// A heap that refuses while `refusing` is set, and counts what it was asked.
struct TestHeap {
    // These are static because the buffer takes a plain function pointer and cannot carry an
    // object.
    static inline bool refusing = false;
    static inline int calls = 0;
    static void* reallocate(void* block, std::size_t bytes) {
        ++calls;
        return refusing ? nullptr : std::realloc(block, bytes);
    }
    // Each test makes a TestHeap first, so state left over from an earlier test is cleared.
    TestHeap() {
        refusing = false;
        calls = 0;
    }
};

TEST(GrowBufferTest, AFailedAllocationLosesNothingAndStoresNothing) {
    TestHeap heap;
    const auto bytes = counting(1100);

    // A store that could not grow keeps what it had.
    {
        GrowBuffer buffer(&TestHeap::reallocate);
        ASSERT_TRUE(buffer.append(bytes.data(), 1000));
        TestHeap::refusing = true;
        // A shortfall of 76 past 1024 needs a reallocation, which is refused, so nothing of the
        // 100 bytes is stored.
        EXPECT_FALSE(buffer.append(bytes.data() + 1000, 100));
        EXPECT_EQ(buffer.length, 1000u);
        EXPECT_EQ(buffer.capacity, 1024u);
        EXPECT_EQ(buffer.cursor, buffer.begin + 1000);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1000, buffer.begin));
        // It fits once memory is there again.
        TestHeap::refusing = false;
        EXPECT_TRUE(buffer.append(bytes.data() + 1000, 100));
        // 1000 plus 100 overruns 1024 by 76, and a shortfall under 256 grows by one 256-byte step.
        EXPECT_EQ(buffer.capacity, 1280u);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin));
    }

    // Without memory at the start the store is empty, and the first append tries again.
    TestHeap::refusing = true;
    // The initial 1024-byte block is refused, so begin is null, and an append grows from zero: 10
    // bytes need a 256-byte step.
    GrowBuffer empty(&TestHeap::reallocate);
    EXPECT_EQ(empty.capacity, 0u);
    EXPECT_EQ(empty.begin, nullptr);
    EXPECT_FALSE(empty.append(bytes.data(), 10));
    EXPECT_EQ(empty.length, 0u);
    TestHeap::refusing = false;
    EXPECT_TRUE(empty.append(bytes.data(), 10));
    EXPECT_EQ(empty.capacity, 256u);
    EXPECT_EQ(empty.length, 10u);
}

TEST(GrowBufferTest, ACapacityBeyondFourGibibytesIsRefusedWithoutAllocating) {
    TestHeap heap;
    GrowBuffer buffer(&TestHeap::reallocate);
    const int callsAfterConstruction = TestHeap::calls;
    // Pretend the block is nearly 4 GiB; the step must be refused before any allocation.
    const std::uint32_t real = buffer.capacity;
    // Adding the 16384-byte step to this capacity passes 2^32, so grow must refuse it before it
    // calls reallocate.
    buffer.capacity = UINT32_MAX - 8191;
    EXPECT_FALSE(buffer.grow(8192)); // step 16384: past the limit
    EXPECT_EQ(buffer.capacity, UINT32_MAX - 8191);
    buffer.capacity = real;
    // A shortfall within 8 KiB of 4 GiB, whose step would wrap round to 0.
    EXPECT_FALSE(buffer.grow(UINT32_MAX));
    EXPECT_FALSE(buffer.grow(UINT32_MAX - 8000));
    EXPECT_EQ(buffer.capacity, real);
    // Neither refused step called the heap, so the limits are checked before allocating.
    EXPECT_EQ(TestHeap::calls, callsAfterConstruction);
}

TEST(GrowBufferTest, GrowsByTheStepForTheShortfall) {
    struct Case {
        std::uint32_t filled;
        std::uint32_t appended;
        std::uint32_t capacity;
    };
    // Below 8192 the expected growth is the shortfall rounded down to 256 plus 256; from 8192 it
    // is rounded down to 8192 plus 8192. For example, 20000 rounds to 16384 and grows by 24576, so
    // the capacity becomes 25600.
    const Case cases[] = {
        {1000, 100, 1280},                          // shortfall 76: 256
        {1024, 255, 1280},                          // 255: 256
        {1024, 256, 1536},                          // 256: 256 + 256
        {1024, 512, 1792},                          // 512: 512 + 256
        {1024, 8191, 9216},                         // 8191: 7936 + 256
        {1024, 8192, 17408},                        // 8192: 8192 + 8192
        {1024, 10000, 17408}, {1024, 20000, 25600}, // 20000: 16384 + 8192
        {1000, 24, 1024},                           // fits exactly
        {1024, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.filled << " + " << c.appended);
        GrowBuffer buffer;
        const auto head = counting(c.filled);
        // The tail starts at 7, not 0, so its bytes differ from the head's bytes at the same
        // offsets.
        const auto tail = counting(c.appended, 7);
        ASSERT_TRUE(buffer.append(head.data(), c.filled));
        ASSERT_TRUE(buffer.append(tail.data(), c.appended));
        EXPECT_EQ(buffer.capacity, c.capacity);
        EXPECT_EQ(buffer.length, c.filled + c.appended);
        EXPECT_EQ(buffer.cursor, buffer.begin + buffer.length);
        EXPECT_EQ(buffer.end, buffer.begin + buffer.capacity);
        // The stored bytes moved with the block.
        std::vector<std::uint8_t> all(head);
        all.insert(all.end(), tail.begin(), tail.end());
        EXPECT_TRUE(std::equal(all.begin(), all.end(), buffer.begin));
    }
}

TEST(ReceiveBufferTest, KeepsAndForwardsBlocksUntilReset) {
    ReceiveBuffer buffer;
    RecordingStage consumer;
    buffer.setDownstream(&consumer);
    buffer.applyPendingDownstream();
    EXPECT_EQ(consumer.upstream, &buffer);

    const auto block = counting(700);
    // The two blocks of 700 total 1400, overrunning 1024 by 376; that rounds to 256, and with 256
    // added grows the capacity by 512 to 1536.
    buffer.put(ByteBuffer(block.data(), 700));
    buffer.put(ByteBuffer(block.data(), 700));
    EXPECT_EQ(buffer.length, 1400u);
    EXPECT_EQ(buffer.capacity, 1536u);
    EXPECT_EQ(consumer.received.size(), 1400u);
    EXPECT_EQ(consumer.puts, 2);

    // The consumer is set to answer false to reset, and the buffer's reset returns that answer
    // while still emptying its store.
    consumer.resetAnswer = false;
    EXPECT_FALSE(buffer.reset());
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.cursor, buffer.begin);
    // The program's receive buffer is static: no re-wiring may delete it.
    EXPECT_FALSE(buffer.deleteOnDetach());
}

TEST(ReceiveBufferTest, PassesDoneUpstreamAndDropsBlocksWithoutDownstream) {
    ReceiveBuffer buffer;
    const std::uint8_t byte = 0x3a;
    buffer.put(ByteBuffer(&byte, 1)); // no downstream: kept, not forwarded, no crash
    EXPECT_EQ(buffer.length, 1u);
    buffer.signalDone(1); // no upstream: nothing
    // With no downstream, reset has no answer to pass on and returns true.
    EXPECT_TRUE(buffer.reset());

    testing::FakeDevice device;
    testing::FakeSource source(device);
    source.setDownstream(&buffer);
    source.applyPendingDownstream();
    // The done flag travels from the buffer up to the FakeSource, and a later 0 clears it again.
    buffer.signalDone(1);
    EXPECT_TRUE(source.done);
    buffer.signalDone(0);
    EXPECT_FALSE(source.done);
}

TEST(ReceiveBufferTest, StoreStopsAtItsLimitWhileBlocksStillPass) {
    ReceiveBuffer buffer;
    RecordingStage consumer;
    buffer.setDownstream(&consumer);
    buffer.applyPendingDownstream();
    const auto block = counting(512);
    // Ten blocks past the limit show that the store stops growing, while the consumer still gets
    // every block.
    const int blocks = ReceiveBuffer::kStoreLimit / 512 + 10;
    for (int i = 0; i < blocks; ++i)
        buffer.put(ByteBuffer(block.data(), 512));
    EXPECT_EQ(buffer.length, ReceiveBuffer::kStoreLimit);
    EXPECT_EQ(consumer.received.size(), 512u * blocks);
    // The last stored 512 bytes match the block, so storing ended on a whole block.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin + buffer.length - 512));
}

} // namespace
} // namespace orvane
