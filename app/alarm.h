#pragma once

#include "app/readout_sink.h"
#include "sensor/tower_geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// --alarm as given: DEG[:CLEAR] in degrees of total tilt, MMmm[:MMmm] as a displacement from
// plumb, or "tolerance" (raised at the tolerance, cleared 10 % below it). With --alarm-hold.
struct AlarmOptions {
    enum class Kind { Degrees, Millimetres, Tolerance };
    Kind kind = Kind::Degrees;
    double threshold = 0; // degrees or millimetres
    double clear = 0;     // likewise; unused for Tolerance
    double hold = 0;      // seconds
};

// Reads the --alarm value. False with one line.
bool parseAlarm(std::string_view text, AlarmOptions& alarm, std::string& error);

// The alarm in degrees of total tilt (a displacement grows with the tilt, so one comparison
// serves both), with what its messages say. A displacement needs the height, "tolerance" the
// tolerance: false with one line when the geometry lacks them.
struct AlarmLevels {
    double raiseAbove = 0;        // degrees
    double clearBelow = 0;        // degrees
    double hold = 0;              // seconds
    std::optional<double> height; // set for a displacement alarm: messages speak of d in mm
};
bool alarmLevels(const AlarmOptions& alarm, const TowerGeometry& geometry, AlarmLevels& levels,
                 std::string& error);

// Raised once the total tilt has stayed above the threshold for the hold, through live readings
// only; cleared below CLEAR. A reading that is not live (settling, stale, lost) is an outage: it
// neither raises nor clears, and the hold starts again after it. Times are the events' own, so
// tests drive it on a clock of their own.
class Alarm {
public:
    explicit Alarm(const AlarmLevels& levels) : levels_(levels) {}

    // A live reading; true when the alarm changed.
    bool reading(double seconds, double total);
    // The reading's state changed.
    void state(ReadingState state);
    bool active() const { return active_; }
    const AlarmLevels& levels() const { return levels_; }

private:
    AlarmLevels levels_;
    bool active_ = false;
    std::optional<double> aboveSince_; // of the first live reading of the current run above
};

} // namespace orvane
