// Reads and writes on an FTDI bridge, against a chip played transfer by transfer on a virtual
// clock: one that sends a packet of its two status bytes alone each latency period while idle,
// and one that NAKs (its transfer stays in flight until data comes).
#include "link/ftdi_source.h"
#include "platform/ftdi_bridge_io.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;

class FakeChip : public FtdiUsb {
public:
    enum class Idle { StatusPackets, Nak };

    explicit FakeChip(Idle idle) : idle_(idle) {}

    // A packet with `data` after the status bytes, `afterMs` after its transfer was submitted
    // (or at once when that time has passed).
    void packet(std::string data, int afterMs = 1) {
        script_.push_back({0, std::move(data), afterMs});
    }
    // The transfer fails at once with `error`.
    void fail(int error) { script_.push_back({error, {}, 0}); }
    bool scriptDone() const { return script_.empty(); }

    int submitResult = 0;
    int probeResult = 0;
    int clearHaltResult = 0;
    int submissions = 0;
    int probes = 0;
    std::vector<bool> haltsCleared; // readEndpoint of each clearHalt
    int writeResult = 0;
    int writeTakes = -1; // bytes the chip takes of a write; -1: all
    std::string written;

    Clock::time_point now() const override { return now_; }
    Clock::duration elapsed() const { return now_ - Clock::time_point{}; }

    int submitRead() override {
        EXPECT_FALSE(inFlight_) << "a second transfer while one is in flight";
        if (submitResult < 0)
            return submitResult;
        ++submissions;
        inFlight_ = true;
        submittedAt_ = now_;
        return 0;
    }

    bool awaitRead(Clock::time_point until) override {
        EXPECT_TRUE(inFlight_);
        Clock::time_point end = Clock::time_point::max();
        if (!script_.empty())
            end = std::max(now_, submittedAt_ + milliseconds(script_.front().afterMs));
        else if (idle_ == Idle::StatusPackets)
            end = std::max(now_, submittedAt_ + kLatency);
        if (end > until) {
            now_ = std::max(now_, until);
            return false;
        }
        now_ = end;
        return true;
    }

    int readOutcome(std::vector<std::uint8_t>& packet) override {
        inFlight_ = false;
        Step step{0, {}, 0};
        if (!script_.empty()) {
            step = script_.front();
            script_.pop_front();
        }
        packet.assign({0x01, 0x60}); // the modem status bytes
        packet.insert(packet.end(), step.data.begin(), step.data.end());
        return step.error;
    }

    int bulkWrite(const std::uint8_t* data, int size, int, int* sent) override {
        *sent = writeTakes < 0 ? size : std::min(size, writeTakes);
        written.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(*sent));
        return writeResult;
    }
    int probe() override {
        ++probes;
        return probeResult;
    }
    int clearHalt(bool readEndpoint) override {
        haltsCleared.push_back(readEndpoint);
        return clearHaltResult;
    }

private:
    struct Step {
        int error;
        std::string data;
        int afterMs;
    };
    static constexpr milliseconds kLatency{2};

    Idle idle_;
    std::deque<Step> script_;
    bool inFlight_ = false;
    Clock::time_point submittedAt_{};
    Clock::time_point now_{};
};

const FakeChip::Idle kBothKinds[] = {FakeChip::Idle::StatusPackets, FakeChip::Idle::Nak};

std::string kindName(FakeChip::Idle idle) {
    return idle == FakeChip::Idle::Nak ? "NAKs when idle" : "status packets when idle";
}

TEST(FtdiBridgeIoTest, EveryByteArrivesInOrderWhateverTheChipDoesWhenIdle) {
    // Replies and frames cut into packets as a chip might: a lone byte, whole frames, a full
    // packet of 62 data bytes, a frame split over two packets; some come while no read waits.
    struct Packet {
        std::string data;
        int afterMs;
    };
    const std::vector<Packet> packets = {
        {"e", 5},     {";0123456", 3}, {":ABCDEFG:HIJKLMN", 45}, {std::string(62, 'x'), 1},
        {":abc", 19}, {"defg", 2},
    };
    std::string sent;
    for (const auto& p : packets)
        sent += p.data;
    for (const FakeChip::Idle idle : kBothKinds) {
        for (const std::uint32_t length : {1u, 3u, 8u, 64u, 512u}) {
            SCOPED_TRACE(kindName(idle) + ", reads of " + std::to_string(length));
            FakeChip chip(idle);
            FtdiBridgeIo io(chip);
            for (const auto& p : packets)
                chip.packet(p.data, p.afterMs);
            std::string received;
            for (int i = 0; i < 1000 && received.size() < sent.size(); ++i) {
                std::vector<std::uint8_t> buffer(length);
                std::uint32_t n = 99;
                ASSERT_EQ(io.read(buffer.data(), length, 20, &n), FT_OK);
                ASSERT_LE(n, length);
                received.append(buffer.begin(), buffer.begin() + n);
            }
            EXPECT_EQ(received, sent);
            EXPECT_TRUE(chip.scriptDone());
        }
    }
}

// A packet that arrives after a read gave up waiting is the next read's: the transfer that
// brings it was left in flight, not cancelled.
TEST(FtdiBridgeIoTest, BytesThatComeAfterAReadTimedOutAreNotLost) {
    for (const FakeChip::Idle idle : kBothKinds) {
        SCOPED_TRACE(kindName(idle));
        FakeChip chip(idle);
        FtdiBridgeIo io(chip);
        std::uint8_t buffer[64] = {};
        std::uint32_t n = 99;
        chip.packet("e;abcdef", 30);
        ASSERT_EQ(io.read(buffer, sizeof buffer, 20, &n), FT_OK);
        EXPECT_EQ(n, 0u);
        ASSERT_EQ(io.read(buffer, sizeof buffer, 20, &n), FT_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "e;abcdef");
        EXPECT_EQ(chip.elapsed(), milliseconds(30));
    }
}

// Nothing to read is not a pulled cable: the read waits its time-out, no longer (a stop is seen
// between two reads), and says nothing came. A chip that NAKs costs one transfer for any number
// of reads.
TEST(FtdiBridgeIoTest, NothingYetWaitsTheTimeOutAndIsNotAnError) {
    for (const FakeChip::Idle idle : kBothKinds) {
        for (const std::uint32_t timeoutMs : {0u, 1u, 20u, 200u}) {
            SCOPED_TRACE(kindName(idle) + ", time-out " + std::to_string(timeoutMs) + " ms");
            FakeChip chip(idle);
            FtdiBridgeIo io(chip);
            for (int i = 1; i <= 5; ++i) {
                std::uint8_t buffer[64];
                std::uint32_t n = 99;
                EXPECT_EQ(io.read(buffer, sizeof buffer, timeoutMs, &n), FT_OK);
                EXPECT_EQ(n, 0u);
                EXPECT_EQ(chip.elapsed(), milliseconds(i * timeoutMs));
            }
            if (idle == FakeChip::Idle::Nak) {
                EXPECT_EQ(chip.submissions, 1);
            }
            EXPECT_EQ(chip.probes, 0);
        }
    }
}

TEST(FtdiBridgeIoTest, WhatAFailedReadMeans) {
    struct Case {
        const char* what;
        std::vector<int> errors; // transfers that fail in a row, one read each
        int probeResult;
        int clearHaltResult;
        std::vector<FT_STATUS> statuses; // of those reads
        int probes;
        int halts;
    };
    const Case cases[] = {
        {"no device", {LIBUSB_ERROR_NO_DEVICE}, 0, 0, {FT_IO_ERROR}, 0, 0},
        {"I/O error, then no answer on endpoint 0",
         {LIBUSB_ERROR_IO},
         LIBUSB_ERROR_NO_DEVICE,
         0,
         {FT_IO_ERROR},
         1,
         0},
        {"I/O error, device answers", {LIBUSB_ERROR_IO}, 0, 0, {FT_OTHER_ERROR}, 1, 0},
        {"stall, halt cleared", {LIBUSB_ERROR_PIPE}, 0, 0, {FT_OTHER_ERROR}, 1, 1},
        {"stall that cannot be cleared",
         {LIBUSB_ERROR_PIPE},
         0,
         LIBUSB_ERROR_NO_DEVICE,
         {FT_IO_ERROR},
         1,
         1},
        {"three failures in a row",
         {LIBUSB_ERROR_IO, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_OVERFLOW},
         0,
         0,
         {FT_OTHER_ERROR, FT_OTHER_ERROR, FT_IO_ERROR},
         3,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeChip chip(FakeChip::Idle::Nak);
        FtdiBridgeIo io(chip);
        chip.probeResult = c.probeResult;
        chip.clearHaltResult = c.clearHaltResult;
        for (const int e : c.errors)
            chip.fail(e);
        for (const FT_STATUS expected : c.statuses) {
            std::uint8_t buffer[8];
            std::uint32_t n = 99;
            EXPECT_EQ(io.read(buffer, sizeof buffer, 20, &n), expected);
            EXPECT_EQ(n, 0u);
        }
        EXPECT_EQ(chip.probes, c.probes);
        EXPECT_EQ(static_cast<int>(chip.haltsCleared.size()), c.halts);
        for (const bool readEndpoint : chip.haltsCleared)
            EXPECT_TRUE(readEndpoint);
    }
    // A transfer that cannot even start: the device is gone.
    FakeChip chip(FakeChip::Idle::Nak);
    FtdiBridgeIo io(chip);
    chip.submitResult = LIBUSB_ERROR_NO_DEVICE;
    std::uint8_t buffer[8];
    std::uint32_t n = 99;
    EXPECT_EQ(io.read(buffer, sizeof buffer, 20, &n), FT_IO_ERROR);
    // Only FT_IO_ERROR makes the link reopen the device.
    EXPECT_TRUE(deviceGone(FT_IO_ERROR));
    EXPECT_FALSE(deviceGone(FT_OTHER_ERROR));
}

// A packet, even one with the status bytes alone, shows the device is there.
TEST(FtdiBridgeIoTest, FailuresCountOnlyInARow) {
    FakeChip chip(FakeChip::Idle::Nak);
    FtdiBridgeIo io(chip);
    chip.fail(LIBUSB_ERROR_IO);
    chip.fail(LIBUSB_ERROR_IO);
    chip.packet("g");
    chip.fail(LIBUSB_ERROR_IO);
    chip.fail(LIBUSB_ERROR_IO);
    chip.packet("");
    chip.fail(LIBUSB_ERROR_IO);
    chip.fail(LIBUSB_ERROR_IO);
    std::uint8_t buffer[8];
    std::uint32_t n = 0;
    std::vector<FT_STATUS> statuses;
    for (int i = 0; i < 7; ++i)
        statuses.push_back(io.read(buffer, sizeof buffer, 1, &n));
    EXPECT_EQ(statuses,
              (std::vector<FT_STATUS>{FT_OTHER_ERROR, FT_OTHER_ERROR, FT_OK, FT_OTHER_ERROR,
                                      FT_OTHER_ERROR, FT_OK, FT_OTHER_ERROR}));
}

TEST(FtdiBridgeIoTest, WhatAWriteMeans) {
    struct Case {
        const char* what;
        int result;
        int takes;
        int probeResult;
        FT_STATUS status;
        std::uint32_t written;
    };
    const Case cases[] = {
        {"all taken", 0, -1, 0, FT_OK, 2},
        {"time-out after one byte", LIBUSB_ERROR_TIMEOUT, 1, 0, FT_OK, 1},
        {"no device", LIBUSB_ERROR_NO_DEVICE, 0, 0, FT_IO_ERROR, 0},
        {"I/O error, then no answer", LIBUSB_ERROR_IO, 0, LIBUSB_ERROR_NO_DEVICE, FT_IO_ERROR, 0},
        {"stall, device answers", LIBUSB_ERROR_PIPE, 0, 0, FT_OTHER_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeChip chip(FakeChip::Idle::Nak);
        FtdiBridgeIo io(chip);
        chip.writeResult = c.result;
        chip.writeTakes = c.takes;
        chip.probeResult = c.probeResult;
        std::uint32_t written = 99;
        EXPECT_EQ(io.write("se", 2, 0, &written), c.status);
        EXPECT_EQ(written, c.written);
        for (const bool readEndpoint : chip.haltsCleared)
            EXPECT_FALSE(readEndpoint);
    }
}

} // namespace
} // namespace orvane::platform
