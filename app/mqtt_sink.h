#pragma once

#include "app/queued_sink.h"
#include "app/run_control.h"
#include "app/summary.h"
#include "sensor/tower_geometry.h"

#include <memory>
#include <optional>

namespace orvane {

class MqttPublisher;

// The rows (or their summaries) on PREFIX/tilt and the reading's state on PREFIX/sensor. The
// connection is made on this sink's thread, so that a broker that does not answer delays nothing
// else; a first connection that is refused ends the run.
class MqttSink : public EventSink {
public:
    static constexpr std::chrono::milliseconds kFinishLimit{2000};

    MqttSink(std::shared_ptr<MqttPublisher> mqtt, std::optional<double> interval,
             const TowerGeometry& geometry, RunControl& control);

    void start() override;
    void handle(const ReadingEvent& event) override;
    void dropped(std::size_t count) override;
    void tick() override;
    void finish(std::size_t left) override;

private:
    std::shared_ptr<MqttPublisher> mqtt_;
    std::optional<Summary> summary_;
    TowerGeometry geometry_;
    RunControl& control_;
    std::size_t lost_ = 0; // rows that never reached the publisher's queue
    bool failed_ = false;
};

// One PREFIX/tilt message for a row.
std::string tiltJson(double unixTime, const TowerReadings& readings, const TowerGeometry& geometry);

} // namespace orvane
