// A recording (`--record`, replayed with replay:FILE or `orvane sim --replay`) read from memory,
// then played back by a replay sensor. Input layout: byte 0: bit 0 loops the playback, bits 1-3
// pick its rate from a table; the rest is the recording.
//
// Aborts when the frames cut from the recording differ from what the viewer's frame decoder makes
// of the same bytes (the first good reference frame answers "c"; every other good ':' or ';'
// frame, in order, is played; "e" replies and frames are neither), when a refusal says nothing,
// and when the replay sensor answers "se", "c" and "g" with anything but "e", the reference and
// the recording's frames in their order (some may be skipped, as a full buffer loses them).
#include "fuzz/fuzz_check.h"
#include "sensor/frame_decoder.h"
#include "sim/replay_sensor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace {

using orvane::fuzz::check;

using orvane::sim::SimTime;
using namespace std::chrono_literals;

// The frames the viewer's decoder hands on, as the recording keeps them.
class Collector : public orvane::LinkedStage {
public:
    void put(const orvane::ByteBuffer& block) override {
        if (block.length != orvane::kFrameSize || block.data[0] == orvane::kReplyE)
            return;
        if (block.data[0] == orvane::kReferenceType && reference.empty())
            reference.assign(block.data, block.data + block.length);
        else
            frames.insert(frames.end(), block.data, block.data + block.length);
    }
    std::vector<std::uint8_t> reference, frames;
};

constexpr double kRates[8] = {0.001, 1.0, 50.0, 50.0, 200.0, 1000.0, 5000.0, 10000.0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool loop = (data[0] & 1) != 0;
    const double rate = kRates[(data[0] >> 1) & 7];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    orvane::FrameDecoder decoder;
    Collector collector;
    decoder.setDownstream(&collector);
    decoder.applyPendingDownstream();
    decoder.put(orvane::ByteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())));

    orvane::sim::Recording recording;
    std::string error;
    if (!orvane::sim::parseRecording("fuzz.bin", bytes, recording, error)) {
        check(collector.reference.empty());
        check(error.rfind("replay:fuzz.bin: ", 0) == 0);
        return 0;
    }
    check(recording.reference == collector.reference);
    check(recording.frames == collector.frames);

    const std::size_t count = recording.frameCount();
    orvane::sim::ReplaySensor sensor(recording, rate, loop);
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[orvane::sim::ReplaySensor::kOutputLimit + 1];
    auto drain = [&](SimTime now) {
        const std::int64_t n = sensor.read(buffer, sizeof buffer, now);
        check(n >= 0 && n <= static_cast<std::int64_t>(sizeof buffer));
        received.insert(received.end(), buffer, buffer + n);
        if (const auto next = sensor.nextEventAt(now))
            check(*next >= now);
    };
    const auto write = [&](std::string_view command, SimTime now) {
        check(sensor.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(),
                           now));
        drain(now);
    };
    write("se", 0ms);
    check(received == std::vector<std::uint8_t>{orvane::kReplyE});
    received.clear();
    write("c", 10ms);
    check(received == recording.reference);
    received.clear();
    write("g", 20ms);
    for (SimTime now = 20ms; now <= 2000ms; now += 50ms)
        drain(now);

    // Each frame played is the recording's next one or a later one, looping where asked.
    check(received.size() % orvane::kFrameSize == 0);
    std::size_t next = 0; // frames of the recording passed, loops included
    for (std::size_t at = 0; at < received.size(); at += orvane::kFrameSize) {
        check(count > 0);
        bool found = false;
        for (std::size_t tries = 0; tries < count && !found; ++tries, ++next) {
            if (!loop && next >= count)
                break;
            found = std::memcmp(received.data() + at,
                                recording.frames.data() + (next % count) * orvane::kFrameSize,
                                orvane::kFrameSize) == 0;
        }
        check(found);
    }
    return 0;
}
