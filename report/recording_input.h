#pragma once

// A recording (the bytes a sensor sent, as `--record` keeps them) decoded with the viewer's own
// frame decoder and tilt estimator, as `orvane decode` does.

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::report {

struct RecordedSample {
    std::uint32_t sample = 0; // the estimator's count, as `orvane decode` numbers it
    // Seconds from the first sample frame: frames are taken at the given rate, every frame with a
    // good check byte counting one period, whether the filter took it or not.
    double time = 0;
    float raw[3] = {}; // the unfiltered components in g, as the filter took them
    // Whether the viewer would show this reading (the filter has settled); then X^, Y^ and Total
    // in degrees as the viewer shows them.
    bool trusted = false;
    double x = 0, y = 0, total = 0;
};

struct RecordingCallbacks {
    std::function<void(const RecordedSample&)> sample;
    // The sensor answered "e" again after it had streamed: the program reconnected, and the
    // bytes of the time it was away are not in the recording.
    std::function<void()> restart;
};

// Decodes `path`. Returns false with one line in `error` when the file cannot be read.
bool decodeRecording(const std::string& path, double rate, const RecordingCallbacks& callbacks,
                     std::string& error);

} // namespace orvane::report
