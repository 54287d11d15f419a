#pragma once

#include "app/queued_sink.h"
#include "app/readout_sink.h"
#include "app/run_control.h"
#include "sensor/tower_geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// The log of what the viewer shows, one line per trustworthy reading, as orvane monitor writes it:
// time since the start (3 decimals), the sensor's sample count, X^ and Y^ as the boxes show them
// and the total tilt (4 decimals), the view and the marker's colour; with a height, the
// displacement from plumb dx_mm, dy_mm, d_mm, and with an azimuth the lean's bearing (1 decimal).
inline constexpr const char* kCsvHeader = "time,sample,x,y,total,view,marker";

std::string csvHeader(const TowerGeometry& geometry);
// One line without its newline.
std::string formatCsvRow(double seconds, const TowerReadings& readings,
                         const TowerGeometry& geometry = {});

// X^, Y^ and Total of a reading as the boxes and the CSV show them, in degrees.
struct ShownTilt {
    double x, y, total;
};
ShownTilt shownTilt(const TowerReadings& readings);
// The displacement from plumb (with a height) and the lean's bearing (with an azimuth), from the
// angles as a row shows them (4 decimals): a reader gets H tan x from the row's own x to within
// the last digit.
struct ShownPlumb {
    std::optional<PlumbOffset> offset;
    std::optional<double> bearing;
};
ShownPlumb shownPlumb(const TowerReadings& readings, const TowerGeometry& geometry);

// Writes the CSV to a descriptor (standard output, or a file it owns) from its own thread: a
// reader that stalls holds up only this output, and a run that ends stops waiting for it.
class CsvSink : public EventSink {
public:
    // `name` says where the rows go in messages ("standard output", a path).
    CsvSink(int fd, bool ownsDescriptor, std::string name, const TowerGeometry& geometry,
            RunControl& control);
    ~CsvSink() override;

    // Writes the header.
    void start() override;
    void handle(const ReadingEvent& event) override;
    void dropped(std::size_t count) override;
    void finish(std::size_t left) override;

private:
    // False once the output has failed (or its reader has gone).
    bool write(const std::string& text);

    int fd_;
    bool ownsDescriptor_;
    std::string name_;
    TowerGeometry geometry_;
    RunControl& control_;
    bool broken_ = false;
    std::uint64_t lost_ = 0; // rows dropped or not written
};

} // namespace orvane
