#include "app/status_sink.h"

#include "app/csv_sink.h"
#include "app/messages.h"

#ifdef ORVANE_HAVE_MQTT
#include "app/mqtt_publisher.h"
#endif

#include <cstdio>

namespace orvane {

std::string alarmJson(bool active, std::optional<double> total, const AlarmLevels& levels,
                      double unixTime) {
    char json[256];
    char value[32] = "null";
    if (total)
        std::snprintf(value, sizeof value, "%.4f", *total);
    int n = std::snprintf(json, sizeof json, "{\"active\": %s, \"total\": %s, \"threshold\": %.4f",
                          active ? "true" : "false", value, levels.raiseAbove);
    if (levels.height) {
        char d[32] = "null";
        if (total)
            std::snprintf(d, sizeof d, "%.1f", displacementAt(*levels.height, *total));
        n += std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n),
                           ", \"d_mm\": %s, \"threshold_mm\": %.1f", d,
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
        mqtt_->publishAlarm(alarmJson(false, std::nullopt, alarm_->levels(), startUnix_));
#endif
}

void StatusSink::handle(const ReadingEvent& event) {
    char line[160];
    switch (event.kind) {
    case ReadingEvent::Kind::Link:
        if (!sayLink_)
            break;
        std::snprintf(line, sizeof line, "sensor %s at %.3f s", event.connected ? "back" : "lost",
                      event.seconds);
        say(event.connected ? Priority::Info : Priority::Warning, line);
        break;
    case ReadingEvent::Kind::State:
        if (alarm_)
            alarm_->state(event.state);
        break;
    case ReadingEvent::Kind::Reading:
        if (alarm_ && alarm_->reading(event.seconds, shownTilt(event.readings).total))
            alarmChanged(event);
        break;
    }
}

void StatusSink::alarmChanged(const ReadingEvent& event) {
    const AlarmLevels& levels = alarm_->levels();
    const double total = shownTilt(event.readings).total;
    char line[200];
    if (levels.height) {
        std::snprintf(line, sizeof line, "alarm %s at %.3f s: d %.1f mm (threshold %.1f mm)",
                      alarm_->active() ? "raised" : "cleared", event.seconds,
                      displacementAt(*levels.height, total),
                      displacementAt(*levels.height, levels.raiseAbove));
    } else {
        std::snprintf(line, sizeof line, "alarm %s at %.3f s: total %.4f degrees (threshold %.4f)",
                      alarm_->active() ? "raised" : "cleared", event.seconds, total,
                      levels.raiseAbove);
    }
    say(alarm_->active() ? Priority::Warning : Priority::Notice, line);
#ifdef ORVANE_HAVE_MQTT
    if (mqtt_)
        mqtt_->publishAlarm(alarmJson(alarm_->active(), total, levels, event.unixTime));
#endif
}

} // namespace orvane
