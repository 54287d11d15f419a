/*
 * Turns reading events into MqttPublisher calls: each row, or each closed summary when an interval
 * is given, goes to the tilt queue, and each state change goes to the sensor topic. tick passes
 * the queue to the broker and turns a fatal publisher error into the end of the run, once. finish
 * flushes the last summary, stops the publisher and warns about everything that never arrived.
 */
#include "app/mqtt_sink.h"

#include "app/csv_sink.h"
#include "app/messages.h"
#include "app/mqtt_publisher.h"
#include "sensor/tilt_readout.h"

#include <cstdio>

namespace orvane {

// time, sample, x, y, total, view and marker are always present; dx_mm, dy_mm, d_mm and bearing
// appear only when shownPlumb gives them. The marker is "green" only for kLiveGreen and "yellow"
// for any other colour.
std::string tiltJson(double unixTime, const TowerReadings& r, const TowerGeometry& geometry) {
    const ShownTilt t = shownTilt(r);
    char json[384];
    int n =
        std::snprintf(json, sizeof json,
                      "{\"time\": %.3f, \"sample\": %u, \"x\": %.4f, \"y\": %.4f, \"total\": "
                      "%.4f, \"view\": \"%s\", \"marker\": \"%s\"",
                      unixTime, r.sampleCount, t.x, t.y, t.total, r.closeView ? "close" : "wide",
                      r.markerColour == kLiveGreen ? "green" : "yellow");
    const ShownPlumb p = shownPlumb(r, geometry);
    if (p.offset)
        n += std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n),
                           ", \"dx_mm\": %.1f, \"dy_mm\": %.1f, \"d_mm\": %.1f", p.offset->dx,
                           p.offset->dy, p.offset->d);
    if (p.bearing)
        n += std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n),
                           ", \"bearing\": %.1f", *p.bearing);
    std::snprintf(json + n, sizeof json - static_cast<std::size_t>(n), "}");
    return json;
}

MqttSink::MqttSink(std::shared_ptr<MqttPublisher> mqtt, std::optional<double> interval,
                   const TowerGeometry& geometry, RunControl& control)
    : mqtt_(std::move(mqtt)), geometry_(geometry), control_(control) {
    // With an interval, rows go into summaries; without one, each row is sent.
    if (interval)
        summary_.emplace(*interval, geometry);
}

void MqttSink::start() {
    mqtt_->connect();
}

void MqttSink::handle(const ReadingEvent& event) {
    switch (event.kind) {
    case ReadingEvent::Kind::Reading:
        if (!summary_) {
            mqtt_->publishTilt(tiltJson(event.unixTime, event.readings, geometry_));
        } else if (const auto closed =
                       summary_->add(event.seconds, event.unixTime, event.readings)) {
            mqtt_->publishTilt(summaryJson(*closed, geometry_));
        }
        break;
    case ReadingEvent::Kind::State:
        mqtt_->publishSensor(readingStateName(event.state));
        // Leaving Live flushes the partial summary, so that none spans a gap.
        if (event.state != ReadingState::Live && summary_) {
            if (const auto closed = summary_->flush())
                mqtt_->publishTilt(summaryJson(*closed, geometry_));
        }
        break;
    case ReadingEvent::Kind::Link:
        // Link events are not published.
        break;
    }
}

void MqttSink::dropped(std::size_t count) {
    lost_ += count;
}

void MqttSink::tick() {
    mqtt_->pump();
    if (!failed_) {
        // control_.fail is called once, on the first fatal error.
        if (const auto fatal = mqtt_->fatalError()) {
            failed_ = true;
            control_.fail(*fatal);
        }
    }
}

void MqttSink::finish(std::size_t left) {
    if (summary_) {
        if (const auto closed = summary_->flush())
            mqtt_->publishTilt(summaryJson(*closed, geometry_));
    }
    // Adds the messages the broker never acknowledged, the rows lost before the queue, and `left`
    // from the caller.
    const std::size_t undelivered =
        mqtt_->stop(std::chrono::steady_clock::now() + kFinishLimit) + lost_ + left;
    // Skipped after a fatal failure, which already ended the run with its own line.
    if (undelivered > 0 && !failed_)
        say(Priority::Warning, (summary_ ? counted(undelivered, "summary", "summaries")
                                         : counted(undelivered, "row", "rows")) +
                                   " never reached the broker");
}

} // namespace orvane
