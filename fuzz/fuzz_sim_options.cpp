// The simulated sensor's options ("sim:KEY=VALUE,..." and `orvane sim`'s arguments): the whole
// input is the option text. Options that are accepted then run a sensor for 1.5 s of its own
// time through the start-up exchange ("se", "c", "g") and a stream, read every 20 ms.
//
// Aborts when a refusal says nothing or does not name the option, when accepted options break the
// limits the parser promises, when a read returns more than was asked or a handle that was lost
// comes back, when the next event lies in the past, and when a sensor without faults
// configured sends anything but the "e" reply and whole frames with good check bytes.
#include "fuzz/fuzz_check.h"
#include "sensor/frame_decoder.h"
#include "sim/sim_options.h"
#include "sim/simulated_sensor.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using orvane::fuzz::check;

using orvane::sim::SimTime;
using namespace std::chrono_literals;

// Every byte after the "e" reply belongs to a frame of type ':' or ';' with a good check byte.
void checkWellFormed(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    if (at < bytes.size() && bytes[at] == orvane::kReplyE)
        ++at;
    for (; at + orvane::kFrameSize <= bytes.size(); at += orvane::kFrameSize) {
        check(bytes[at] == orvane::kSampleType || bytes[at] == orvane::kReferenceType);
        std::uint8_t sum = 0;
        for (int i = 1; i < orvane::kFrameSize; ++i)
            sum = static_cast<std::uint8_t>(sum + bytes[at + static_cast<std::size_t>(i)]);
        check(sum == orvane::kBodySum);
    }
    check(at == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orvane::sim::SimOptions options;
    std::string error;
    if (!orvane::sim::parseSimOptions(text, options, error)) {
        check(error.rfind("sim option ", 0) == 0);
        return 0;
    }
    check(std::fabs(options.leanX) < 90.0 && std::fabs(options.leanY) < 90.0);
    check(options.rate >= orvane::sim::kMinRate && options.rate <= orvane::sim::kMaxRate);
    check(options.noise >= 0.0 && std::isfinite(options.noise));
    check(options.sway >= 0.0 && std::isfinite(options.sway));
    check(options.period > 0.0 && options.period <= orvane::sim::kMaxSeconds);
    check(options.damping > 0.0 && options.damping < 1.0);
    check(options.wind >= 0.0 && options.wind <= orvane::sim::kMaxWind);
    check(options.wind == 0.0 || options.mode);
    check(!options.mode || (*options.mode > 0.0 && *options.mode < options.rate / 2.0));
    check(!options.replugAfter || options.unplugAfter);
    for (const double p : {options.corrupt, options.drop, options.garbage})
        check(p >= 0.0 && p <= 1.0);
    if (!options.seed)
        options.seed = 1; // reproducible runs

    orvane::sim::SimulatedSensor sensor(options);
    struct Step {
        SimTime at;
        const char* command;
    };
    const Step steps[] = {{0ms, "se"}, {100ms, "c"}, {200ms, "g"}};
    std::size_t nextStep = 0;
    std::vector<std::uint8_t> received;
    // A handle that worked and then failed (the cable was pulled) never works again, as a real
    // one does not. One opened right at the pull may come alive at the replug.
    bool worked = false, lost = false;
    std::uint8_t buffer[orvane::sim::SimulatedSensor::kOutputLimit + 1];
    for (SimTime now = 0ms; now <= 1500ms; now += 20ms) {
        while (nextStep < std::size(steps) && steps[nextStep].at <= now) {
            const std::string_view command = steps[nextStep++].command;
            const bool taken = sensor.write(reinterpret_cast<const std::uint8_t*>(command.data()),
                                            command.size(), now);
            check(!lost || !taken);
            lost = lost || (worked && !taken);
            worked = worked || taken;
        }
        if (const auto next = sensor.nextEventAt(now))
            check(*next >= now);
        const std::int64_t n = sensor.read(buffer, sizeof buffer, now);
        check(n >= -1 && n <= static_cast<std::int64_t>(sizeof buffer));
        check(!lost || n == -1);
        if (n < 0) {
            lost = lost || worked;
            continue;
        }
        worked = true;
        received.insert(received.end(), buffer, buffer + n);
    }
    const bool faultless =
        options.corrupt == 0.0 && options.drop == 0.0 && options.garbage == 0.0 && !options.silent;
    if (faultless)
        checkWellFormed(received);
    return 0;
}
