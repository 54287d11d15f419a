// The simulated sensor on a virtual clock: answers, stream rate, lean and every fault option,
// with its frames cut by the program's own FrameDecoder.
#include "sensor/frame_decoder.h"
#include "sim/simulated_sensor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records a failure if the text is refused, but still returns the options, so the caller carries
// on with the defaults.
SimOptions parse(const std::string& text) {
    SimOptions options;
    std::string error;
    EXPECT_TRUE(parseSimOptions(text, options, error)) << error;
    return options;
}

// One decoded frame: its type byte and three signed 16-bit counts.
struct Frame {
    std::uint8_t type;
    int c[3];
};

// What the decoder hands downstream.
class Capture : public LinkedStage {
public:
    // Blocks of one byte are counted as replies; any other block is read as a type byte followed
    // by three big-endian 16-bit counts.
    void put(const ByteBuffer& block) override {
        if (block.length == 1) {
            ++replies;
            return;
        }
        Frame f{block.data[0], {}};
        for (int i = 0; i < 3; ++i)
            f.c[i] =
                static_cast<std::int16_t>((block.data[1 + 2 * i] << 8) | block.data[2 + 2 * i]);
        frames.push_back(f);
    }
    // Returning false keeps the decoder from deleting a stage that Decoded owns as a member.
    bool deleteOnDetach() override { return false; }

    std::vector<Frame> frames;
    int replies = 0;
};

struct Decoded {
    Decoded() {
        decoder.setDownstream(&capture);
        // Called right after setDownstream, so the capture is in place before the first feed.
        decoder.applyPendingDownstream();
    }
    void feed(const std::vector<std::uint8_t>& bytes) {
        decoder.put(ByteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    FrameDecoder decoder;
    Capture capture;
};

// Reads everything due in (from, to] in steps of `step`, as a host polling the port would.
std::vector<std::uint8_t> drain(SimulatedSensor& sensor, SimTime from, SimTime to,
                                SimTime step = milliseconds(10)) {
    // drain reads at from, then at each step up to to, clamping the last step so the final read is
    // at exactly to. For example, from 0 to 25 ms in 10 ms steps reads at 0, 10, 20 and 25 ms. At
    // each time it reads until read returns 0 or -1.
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[512];
    for (SimTime t = from;; t = std::min(t + step, to)) {
        std::int64_t n;
        while ((n = sensor.read(buffer, sizeof buffer, t)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        if (t == to)
            return bytes;
    }
}

void send(SimulatedSensor& sensor, const std::string& command, SimTime at) {
    // The command bytes are written as they are, with no terminator added.
    sensor.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), at);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t b : bytes) {
        // Three bytes hold the two hex digits plus the terminating null.
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// The frames of a stream of `count` sample frames started at 0.5 s.
std::vector<std::uint8_t> stream(const std::string& options, int count, double rate = 50) {
    SimulatedSensor sensor(parse(options));
    const SimTime start = milliseconds(500);
    send(sensor, "g", start);
    // The period is 1/rate seconds in SimTime ticks, for example 20 ms at 50 per second.
    const auto period =
        std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(1.0 / rate));
    // The window ends one tick short of count periods after the "g". Since the first sample comes
    // within a period, this leaves room for exactly count frames.
    return drain(sensor, start, start + period * count - SimTime(1));
}

TEST(SimulatedSensorTest, AnswersItsCommands) {
    struct Case {
        std::vector<std::string> writes;
        const char* answer;
    };
    // "se" and "c" each get an answer, and a command split over two writes still counts. A stray
    // byte between s and e, a lone e, or unknown text gets nothing.
    const Case cases[] = {
        {{"se"}, "65"},
        {{"s", "e"}, "65"}, // a command split over two writes
        {{"sese"}, "6565"},
        {{"sxe"}, ""},
        {{"e"}, ""},
        {{"c"}, "3b000003e8000014"},
        {{"se", "c"}, "653b000003e8000014"},
        {{"xyz\r\n"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SimulatedSensor sensor(parse("seed=1"));
        // Writes go 3 ms apart from 100 ms, and draining starts after the last of them.
        SimTime t = milliseconds(100);
        for (const auto& w : c.writes) {
            send(sensor, w, t);
            t += milliseconds(3);
        }
        EXPECT_EQ(hex(drain(sensor, t, t + seconds(1))), c.answer);
    }
}

TEST(SimulatedSensorTest, SendsNothingUntilAsked) {
    SimulatedSensor sensor(parse(""));
    // Without a "g" there is no output and no event scheduled, even after 5 s.
    EXPECT_TRUE(drain(sensor, SimTime(0), seconds(5)).empty());
    EXPECT_FALSE(sensor.nextEventAt(seconds(5)));
}

TEST(SimulatedSensorTest, StreamsAtItsRateFromTheNextSampleTick) {
    for (const double rate : {50.0, 200.0, 7.5}) {
        SCOPED_TRACE(rate);
        // std::to_string(7.5) gives 7.500000, so the parser must accept trailing zeros.
        SimulatedSensor sensor(parse("noise=0,rate=" + std::to_string(rate)));
        const SimTime g = milliseconds(1234);
        send(sensor, "g", g);
        std::vector<double> arrivals; // seconds
        std::uint8_t buffer[64];
        // Polling every 250 us makes each read return either nothing or exactly one 8-byte frame.
        // At 200 per second, a 5 ms period spans 20 polls.
        for (SimTime t = g; t <= g + seconds(4); t += std::chrono::microseconds(250)) {
            const std::int64_t n = sensor.read(buffer, sizeof buffer, t);
            ASSERT_TRUE(n == 0 || n == 8);
            if (n == 8)
                arrivals.push_back(std::chrono::duration<double>(t).count());
        }
        // 4 s at the rate gives 200, 800 or 30 frames, plus or minus one for the ends of the
        // window.
        EXPECT_NEAR(static_cast<double>(arrivals.size()), 4.0 * rate, 1.0);
        ASSERT_FALSE(arrivals.empty());
        // The first tick comes within a period; it is seen at the next read, 250 us later at most.
        EXPECT_LE(arrivals.front() - 1.234, 1.0 / rate + 0.00025);
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            EXPECT_NEAR(arrivals[i] - arrivals[i - 1], 1.0 / rate, 0.0006);
        // A second "g" neither restarts nor doubles the stream.
        send(sensor, "g", g + seconds(4));
        // The next 2 s hold 2 * rate frames of 8 bytes, plus or minus one frame, so the stream was
        // neither restarted nor doubled.
        EXPECT_NEAR(static_cast<double>(drain(sensor, g + seconds(4), g + seconds(6)).size()),
                    8.0 * 2.0 * rate, 8.0);
    }
}

TEST(SimulatedSensorTest, LeanReadsBackAsTheViewerShowsIt) {
    struct Case {
        double x, y;
    };
    for (const Case c : {Case{0, 0}, Case{2.5, -1.25}, Case{-10, 5}, Case{30, 0}, Case{0.1, 0.2}}) {
        SCOPED_TRACE(::testing::Message() << "x=" << c.x << " y=" << c.y);
        Decoded d;
        // 500 frames at the default 50 per second is 10 s of samples.
        d.feed(stream("seed=3,x=" + std::to_string(c.x) + ",y=" + std::to_string(c.y), 500));
        ASSERT_EQ(d.capture.frames.size(), 500u); // every frame passes the check
        double sum[3] = {};
        for (const Frame& f : d.capture.frames) {
            EXPECT_EQ(f.type, ':');
            for (int i = 0; i < 3; ++i)
                sum[i] += f.c[i];
        }
        // "X^" is -atan2(c0, c1), "Y^" atan2(c2, c1), in degrees.
        const double shownX = -std::atan2(sum[0], sum[1]) * 180.0 / std::numbers::pi;
        const double shownY = std::atan2(sum[2], sum[1]) * 180.0 / std::numbers::pi;
        EXPECT_NEAR(shownX, c.x, 0.02);
        EXPECT_NEAR(shownY, c.y, 0.02);
        const double n = 500.0;
        // The mean vector keeps a length of about 1000 counts, so a lean only turns it.
        EXPECT_NEAR(std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / n, 1000.0,
                    1.0);
    }
}

TEST(SimulatedSensorTest, NoiseHasTheGivenSpread) {
    for (const double noise : {0.0, 0.001, 0.01}) {
        SCOPED_TRACE(noise);
        Decoded d;
        d.feed(stream("seed=5,noise=" + std::to_string(noise), 2000));
        ASSERT_EQ(d.capture.frames.size(), 2000u);
        double sum = 0, squares = 0;
        for (const Frame& f : d.capture.frames) {
            // The third count is the Y axis, which has no lean here, so its spread is the noise
            // alone.
            sum += f.c[2];
            squares += static_cast<double>(f.c[2]) * f.c[2];
        }
        const double mean = sum / 2000, rms = std::sqrt(squares / 2000 - mean * mean);
        // Rounding to whole counts adds about 0.29 counts rms.
        EXPECT_NEAR(rms, std::sqrt(std::pow(noise * 1000, 2) + (noise > 0 ? 1.0 / 12 : 0)),
                    0.1 * noise * 1000 + 0.02);
    }
}

TEST(SimulatedSensorTest, SwayOscillatesTheXLean) {
    Decoded d;
    // A lean of 1 swaying by 2 with a 2 s period: 200 frames are 4 s, two full periods, so X
    // should reach 1 - 2 and 1 + 2.
    d.feed(stream("noise=0,x=1,sway=2,period=2", 200));
    ASSERT_EQ(d.capture.frames.size(), 200u);
    double low = 90, high = -90;
    for (const Frame& f : d.capture.frames) {
        const double shownX = -std::atan2(f.c[0], f.c[1]) * 180.0 / std::numbers::pi;
        low = std::min(low, shownX);
        high = std::max(high, shownX);
    }
    EXPECT_NEAR(low, -1.0, 0.1);
    EXPECT_NEAR(high, 3.0, 0.1);
}

// The wind sways both horizontal axes about the lean with the standard deviation asked for, and
// the same seed gives the same sway.
TEST(SimulatedSensorTest, WindSwaysBothAxesWithTheGivenSpread) {
    const int frames = 50 * 1200; // 20 minutes: some 200 correlation times of the mode
    const std::string options = "seed=21,noise=0,x=0.5,y=-1,mode=1.3,wind=0.3";
    const std::vector<std::uint8_t> bytes = stream(options, frames);
    Decoded d;
    d.feed(bytes);
    ASSERT_EQ(d.capture.frames.size(), static_cast<std::size_t>(frames));
    double sum[2] = {}, squares[2] = {};
    for (const Frame& f : d.capture.frames) {
        const double shown[2] = {-std::atan2(f.c[0], f.c[1]) * 180.0 / std::numbers::pi,
                                 std::atan2(f.c[2], f.c[1]) * 180.0 / std::numbers::pi};
        for (int i = 0; i < 2; ++i) {
            sum[i] += shown[i];
            squares[i] += shown[i] * shown[i];
        }
    }
    const double lean[2] = {0.5, -1.0};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const double mean = sum[i] / frames;
        // The population standard deviation of each axis must be within 15% of the 0.3 asked for.
        const double std = std::sqrt(squares[i] / frames - mean * mean);
        EXPECT_NEAR(mean, lean[i], 0.1);
        EXPECT_NEAR(std, 0.3, 0.3 * 0.15);
    }
    // With no noise or faults each frame is 8 bytes, so 2000 frames are the first 16000 bytes of
    // the longer run. Another seed must change them.
    EXPECT_EQ(stream(options, 2000),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16000));
    EXPECT_NE(stream("seed=22,noise=0,x=0.5,y=-1,mode=1.3,wind=0.3", 2000),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16000));
}

// A mode draws from an engine of its own: without wind a seed gives the bytes it gave before.
TEST(SimulatedSensorTest, AModeWithoutWindLeavesASeededStreamAsItWas) {
    EXPECT_EQ(stream("seed=9,noise=0.01,drop=0.1,x=2,mode=1.3", 3000),
              stream("seed=9,noise=0.01,drop=0.1,x=2", 3000));
}

// Assumes frames sit on 8-byte boundaries. A frame is good when its bytes 1 to 7 add up to 0xFF
// modulo 256; the type byte is left out of the sum.
int badCheckBytes(const std::vector<std::uint8_t>& bytes) {
    int bad = 0;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        std::uint8_t sum = 0;
        for (int k = 1; k < 8; ++k)
            sum = static_cast<std::uint8_t>(sum + bytes[i + k]);
        // The comparison adds 1 for each bad frame.
        bad += sum != 0xFF;
    }
    return bad;
}

TEST(SimulatedSensorTest, CorruptSpoilsThatFractionOfCheckBytes) {
    const auto bytes = stream("seed=11,corrupt=0.3", 2000);
    ASSERT_EQ(bytes.size(), 8u * 2000u);
    // 30% of 2000 is 600. The allowance of 90 is about four standard deviations of that count.
    EXPECT_NEAR(badCheckBytes(bytes), 600, 90);
    Decoded d;
    d.feed(bytes);
    // Corruption keeps every frame 8 bytes long, so the decoder loses exactly the frames whose
    // check byte fails.
    EXPECT_EQ(static_cast<int>(d.capture.frames.size()), 2000 - badCheckBytes(bytes));
}

TEST(SimulatedSensorTest, DropLeavesOutThatFractionOfFrames) {
    const auto bytes = stream("seed=12,drop=0.25", 2000);
    EXPECT_EQ(bytes.size() % 8, 0u);
    // 75% of 2000 frames is 1500.
    EXPECT_NEAR(static_cast<double>(bytes.size() / 8), 1500.0, 90.0);
    // Dropped frames go whole, so every frame that is left keeps a good check byte.
    EXPECT_EQ(badCheckBytes(bytes), 0);
}

TEST(SimulatedSensorTest, GarbageComesBetweenFramesThatStillDecode) {
    const auto bytes = stream("seed=13,garbage=0.5", 2000);
    // Bursts of 1 to 16 bytes (8.5 on average) before about half the frames.
    const double extra = static_cast<double>(bytes.size()) - 8.0 * 2000;
    // Half of 2000 frames, times 8.5 bytes on average, gives 8500 extra bytes, within 1000.
    EXPECT_NEAR(extra, 0.5 * 2000 * 8.5, 1000);
    Decoded d;
    d.feed(bytes);
    // A noise byte that happens to be a type byte costs the frame after it, rarely more.
    EXPECT_GT(d.capture.frames.size(), 1700u);
    EXPECT_LT(d.capture.frames.size(), 2000u);
}

TEST(SimulatedSensorTest, SilentAnswersNothing) {
    // A silent sensor ignores every command, "g" included.
    SimulatedSensor sensor(parse("silent"));
    send(sensor, "se", milliseconds(1));
    send(sensor, "c", milliseconds(2));
    send(sensor, "g", milliseconds(3));
    EXPECT_TRUE(drain(sensor, milliseconds(3), seconds(3)).empty());
}

TEST(SimulatedSensorTest, NorefNeverSendsTheReference) {
    SimulatedSensor sensor(parse("noref,seed=2"));
    send(sensor, "se", milliseconds(1));
    send(sensor, "c", milliseconds(2));
    // Only the answer to "se" comes back; the "c" goes unanswered.
    EXPECT_EQ(hex(drain(sensor, milliseconds(2), seconds(1))), "65");
    send(sensor, "g", seconds(1));
    Decoded d;
    d.feed(drain(sensor, seconds(1), seconds(2)));
    // 1 s at the default 50 per second gives about 50 frames, all of sample type.
    EXPECT_NEAR(static_cast<double>(d.capture.frames.size()), 50, 1);
    for (const Frame& f : d.capture.frames)
        EXPECT_EQ(f.type, ':');
}

TEST(SimulatedSensorTest, UnplugFailsEveryReadAndWriteFromThatTimeOn) {
    SimulatedSensor sensor(parse("unplug=2"));
    send(sensor, "g", milliseconds(1));
    std::uint8_t buffer[SimulatedSensor::kOutputLimit];
    // Before 2 s, reads still succeed, returning zero or more bytes.
    EXPECT_GE(sensor.read(buffer, sizeof buffer, milliseconds(1999)), 0);
    // The unplug is an event of its own; a sample tick at the random phase may still come first.
    const auto next = sensor.nextEventAt(milliseconds(1999));
    ASSERT_TRUE(next);
    EXPECT_LE(*next, milliseconds(2000));
    // A sensor that is not streaming has the unplug as its only event, at exactly 2 s.
    EXPECT_EQ(SimulatedSensor(parse("unplug=2")).nextEventAt(milliseconds(1999)),
              milliseconds(2000));
    // From 2 s on, reads return -1 and writes return false, and this still holds at 100 s.
    EXPECT_EQ(sensor.read(buffer, sizeof buffer, milliseconds(2000)), -1);
    EXPECT_FALSE(sensor.write(reinterpret_cast<const std::uint8_t*>("se"), 2, milliseconds(2001)));
    EXPECT_EQ(sensor.read(buffer, sizeof buffer, seconds(100)), -1);

    SimulatedSensor atOnce(parse("unplug=0"));
    // unplug=0 is dead from the first read.
    EXPECT_EQ(atOnce.read(buffer, sizeof buffer, SimTime(0)), -1);
}

TEST(SimulatedSensorTest, ReplugBringsTheCableBackForDevicesOpenedAfterIt) {
    // replug counts from the pull, so the cable is out over [2 s, 5 s): pulled at 2 s and back 3 s
    // later.
    const SimOptions options = parse("unplug=2,replug=3");
    struct Case {
        SimTime at;
        bool cableIn;
    };
    for (const Case& c :
         {Case{milliseconds(1999), true}, Case{seconds(2), false}, Case{milliseconds(4999), false},
          Case{seconds(5), true}, Case{seconds(100), true}}) {
        SCOPED_TRACE(c.at.count());
        EXPECT_EQ(SimulatedSensor::cableInAt(options, c.at), c.cableIn);
    }
    // Without replug the cable never comes back.
    EXPECT_FALSE(SimulatedSensor::cableInAt(parse("unplug=2"), seconds(100)));

    std::uint8_t buffer[SimulatedSensor::kOutputLimit];
    // Opened before the pull: dead from the pull on, also after the cable is back.
    SimulatedSensor before(options);
    // A sensor opened before the pull stays dead even after the cable is back.
    EXPECT_EQ(before.read(buffer, sizeof buffer, seconds(6)), -1);
    // Opened after the return: a sensor that lost power, which answers and streams anew.
    SimulatedSensor after(options, seconds(5));
    EXPECT_FALSE(after.unpluggedAt(seconds(6)));
    EXPECT_FALSE(after.streaming());
    send(after, "se", seconds(6));
    EXPECT_EQ(hex(drain(after, seconds(6), seconds(6) + milliseconds(1))), "65");
    send(after, "g", seconds(7));
    // 1 s at 50 per second should give more than 40 frames of 8 bytes.
    EXPECT_GT(drain(after, seconds(7), seconds(8)).size(), 8u * 40);
}

TEST(SimulatedSensorTest, SeedMakesTheStreamReproducible) {
    const std::string options = "seed=7,noise=0.01,corrupt=0.2,drop=0.2,garbage=0.2,x=3";
    auto run = [&](const std::string& text, SimTime step) {
        SimulatedSensor sensor(parse(text));
        send(sensor, "se", milliseconds(5));
        send(sensor, "g", milliseconds(10));
        return drain(sensor, milliseconds(10), seconds(10), step);
    };
    const auto a = run(options, milliseconds(1));
    // Output depends only on the virtual time, so reading every 1 ms or every 37 ms gives the same
    // bytes.
    EXPECT_EQ(a, run(options, milliseconds(37))); // however the host happens to read
    EXPECT_NE(a, run("seed=8,noise=0.01,corrupt=0.2,drop=0.2,garbage=0.2,x=3", milliseconds(1)));
    // The wind too, whose resonators step once per frame.
    const std::string windy = "seed=7,noise=0.001,drop=0.2,x=3,mode=2,wind=0.5";
    EXPECT_EQ(run(windy, milliseconds(1)), run(windy, milliseconds(37)));
}

TEST(SimulatedSensorTest, AnUnreadBacklogIsCappedAndTheStreamGoesOn) {
    SimulatedSensor sensor(parse("seed=4"));
    send(sensor, "g", SimTime(0));
    std::vector<std::uint8_t> buffer(100000);
    // An hour of unread frames is cut to kOutputLimit bytes, all of them returned by one large
    // read.
    EXPECT_EQ(sensor.read(buffer.data(), buffer.size(), seconds(3600)),
              static_cast<std::int64_t>(SimulatedSensor::kOutputLimit));
    // The backlog is then empty at the same time.
    EXPECT_EQ(sensor.read(buffer.data(), buffer.size(), seconds(3600)), 0);
    // 20 ms later, one period at 50 per second, exactly one new 8-byte frame has come, so the
    // stream went on.
    EXPECT_EQ(sensor.read(buffer.data(), buffer.size(), seconds(3600) + milliseconds(20)), 8);
}

} // namespace
} // namespace orvane::sim
