/*
 * Turns queued events into what the run says besides its rows. Link changes become lines through
 * say. State changes and live totals feed an Alarm. A change of the alarm gives a line and, in an
 * MQTT build, a JSON message through the publisher. start publishes an inactive alarm stamped with
 * the run's start before any event. alarmJson builds that message in a fixed buffer, and adds
 * displacement fields only when the levels carry a height.
 */
#include "app/status_sink.h"

#include "app/messages.h"
#include "app/shown_reading.h"

#ifdef ORVANE_HAVE_MQTT
#include "app/mqtt_publisher.h"
#endif

#include <cstdio>

namespace orvane {

std::string alarmJson(bool active, std::optional<double> total, std::optional<double> d,
                      const AlarmLevels& levels, double unixTime) {
    char json[256];
    // Left as "null" without a total, so the field is JSON null, not a number.
    char value[32] = "null";
    if (total)
        std::snprintf(value, sizeof value, "%.4f", *total);
    // n is the length written so far; each later part is appended at json + n, within the room
    // that is left.
    int n = std::snprintf(json, sizeof json, "{\"active\": %s, \"total\": %s, \"threshold\": %.4f",
                          active ? "true" : "false", value, levels.raiseAbove);
    if (levels.height) {
        char shown[32] = "null";
        if (d)
            std::snprintf(shown, sizeof shown, "%.1f", *d);
        n += std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n),
                           ", \"d_mm\": %s, \"threshold_mm\": %.1f", shown,
                           displacementAt(*levels.height, levels.raiseAbove));
    }
    std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n), ", \"time\": %.3f}",
                  unixTime);
    return json;
}

StatusSink::StatusSink(std::optional<AlarmLevels> alarm, std::shared_ptr<MqttPublisher> mqtt,
                       double startUnix, bool sayLink)
    : mqtt_(std::move(mqtt)), startUnix_(startUnix), sayLink_(sayLink) {
    if (alarm)
        alarm_.emplace(*alarm);
}

void StatusSink::start() {
#ifdef ORVANE_HAVE_MQTT
    if (mqtt_ && alarm_)
        mqtt_->publishAlarm(
            alarmJson(false, std::nullopt, std::nullopt, alarm_->levels(), startUnix_));
#endif
}

void StatusSink::handle(const ReadingEvent& event) {
    char line[160];
    switch (event.kind) {
    case ReadingEvent::Kind::Link:
        // With sayLink_ false, link events are dropped here.
        if (!sayLink_)
            break;
        std::snprintf(line, sizeof line, "sensor %s at %.3f s", event.connected ? "back" : "lost",
                      event.seconds);
        say(event.connected ? Priority::Info : Priority::Warning, line);
        break;
    case ReadingEvent::Kind::State:
        // State events reach only the alarm; without an alarm they are ignored.
        if (alarm_)
            alarm_->state(event.state);
        break;
    case ReadingEvent::Kind::Reading:
        // Alarm::reading's result decides whether alarmChanged runs. It gets the total as the
        // boxes show it.
        if (alarm_ && alarm_->reading(event.seconds, shownTilt(event.readings).total))
            alarmChanged(event);
        break;
    }
}

void StatusSink::alarmChanged(const ReadingEvent& event) {
    const AlarmLevels& levels = alarm_->levels();
    const double total = shownTilt(event.readings).total;
    // d as the row's d_mm column says it, from the angles as the row shows them.
    std::optional<double> d;
    if (levels.height) {
        // A geometry holding only the height makes shownPlumb set offset, so ->d is present. The
        // bearing stays unset.
        TowerGeometry geometry;
        geometry.height = levels.height;
        d = shownPlumb(event.readings, geometry).offset->d;
    }
    char line[200];
    // With a height, the line speaks in displacement; otherwise it speaks in degrees of total
    // tilt.
    if (d) {
        std::snprintf(line, sizeof line, "alarm %s at %.3f s: d %.1f mm (threshold %.1f mm)",
                      alarm_->active() ? "raised" : "cleared", event.seconds, *d,
                      displacementAt(*levels.height, levels.raiseAbove));
    } else {
        std::snprintf(line, sizeof line, "alarm %s at %.3f s: total %.4f degrees (threshold %.4f)",
                      alarm_->active() ? "raised" : "cleared", event.seconds, total,
                      levels.raiseAbove);
    }
    // Raising is a warning; clearing is a notice.
    say(alarm_->active() ? Priority::Warning : Priority::Notice, line);
#ifdef ORVANE_HAVE_MQTT
    if (mqtt_)
        mqtt_->publishAlarm(alarmJson(alarm_->active(), total, d, levels, event.unixTime));
#endif
}

} // namespace orvane
