#pragma once

#include "app/readout_sink.h"

namespace orvane {

// What the acquisition loop hands to the outputs: a trustworthy reading, a change of the
// reading's state, or the sensor's device going and coming back. Stamped when the loop made it.
struct ReadingEvent {
    enum class Kind : std::uint8_t { Reading, State, Link };
    Kind kind = Kind::Reading;
    double seconds = 0;     // since the run's start, on a steady clock
    double unixTime = 0;    // the wall clock at the same moment, seconds since 1970 (UTC)
    TowerReadings readings; // Reading: a live reading
    ReadingState state = ReadingState::Settling; // State: the new state
    bool connected = false;                      // Link: the device is back (true) or gone (false)
};

} // namespace orvane
