#pragma once

// A recording of the simulated sensor as `--record` would keep it, made on the sensor's own
// clock: minutes of frames in milliseconds of test time.

#include "sim/simulated_sensor.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::test_support {

// The start-up exchange ("se", "c", "g") and then `seconds` of the stream, read once a second as
// a host would (the sensor's buffer holds some 10 s of frames).
inline std::vector<std::uint8_t> simulatedRecording(const std::string& options, double seconds) {
    sim::SimOptions parsed;
    std::string error;
    if (!sim::parseSimOptions(options, parsed, error))
        throw std::invalid_argument(error);
    sim::SimulatedSensor sensor(parsed);
    std::vector<std::uint8_t> bytes;
    auto at = [](double t) {
        return std::chrono::duration_cast<sim::SimTime>(std::chrono::duration<double>(t));
    };
    auto drain = [&](double t) {
        std::uint8_t buffer[4096];
        std::int64_t n;
        while ((n = sensor.read(buffer, sizeof buffer, at(t))) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
    };
    const auto send = [&](const char* command, double t) {
        sensor.write(reinterpret_cast<const std::uint8_t*>(command),
                     std::char_traits<char>::length(command), at(t));
        drain(t + 0.05);
    };
    send("se", 0.1);
    send("c", 0.2);
    send("g", 0.3);
    for (double t = 1.3; t < seconds + 0.3; t += 1.0)
        drain(t);
    drain(seconds + 0.3);
    return bytes;
}

} // namespace orvane::test_support
