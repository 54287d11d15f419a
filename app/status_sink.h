#pragma once

#include "app/alarm.h"
#include "app/queued_sink.h"

#include <memory>
#include <optional>

namespace orvane {

class MqttPublisher;

// What the run says besides its rows: the sensor lost and back on standard error, and the alarm
// there and on PREFIX/alarm.
class StatusSink : public EventSink {
public:
    // `mqtt` may be null; `alarm` unset means no alarm. `startUnix`: the run's start.
    // `sayLink`: say when the sensor is lost and back (a window shows it instead).
    StatusSink(std::optional<AlarmLevels> alarm, std::shared_ptr<MqttPublisher> mqtt,
               double startUnix, bool sayLink);

    void start() override;
    void handle(const ReadingEvent& event) override;

private:
    void alarmChanged(const ReadingEvent& event);

    std::optional<Alarm> alarm_;
    std::shared_ptr<MqttPublisher> mqtt_;
    double startUnix_;
    bool sayLink_;
};

// The PREFIX/alarm message; `d` (mm) for an alarm by displacement.
std::string alarmJson(bool active, std::optional<double> total, std::optional<double> d,
                      const AlarmLevels& levels, double unixTime);

} // namespace orvane
