#pragma once

#include "app/output_file.h"
#include "app/queued_sink.h"
#include "app/readout_sink.h"
#include "app/run_control.h"
#include "app/shown_reading.h"
#include "app/summary.h"
#include "sensor/tower_geometry.h"

#include <memory>

#include <chrono>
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

// The CSV of summaries (--every): one row per interval with the count and the mean, min and max
// of x, y and total (with a height also of dx_mm, dy_mm, d_mm; with an azimuth the bearing of the
// mean lean), `time` being the interval's first row.
std::string summaryCsvHeader(const TowerGeometry& geometry);
std::string formatSummaryRow(const Aggregate& aggregate, const TowerGeometry& geometry);

// Writes the CSV from its own thread, to standard output or to a file (one, or one a day): a
// reader that stalls holds up only this output, and a run that ends stops waiting for it.
class CsvSink : public EventSink {
public:
    // To standard output, which is not closed at the end.
    CsvSink(const TowerGeometry& geometry, std::optional<double> every, RunControl& control);
    // To an opened file; `fresh`: it was empty, so it gets the header.
    CsvSink(std::unique_ptr<OutputFile> file, bool fresh, const TowerGeometry& geometry,
            std::optional<double> every, RunControl& control);
    ~CsvSink() override;

    // Writes the header.
    void start() override;
    void handle(const ReadingEvent& event) override;
    void dropped(std::size_t count) override;
    void finish(std::size_t left) override;

private:
    std::string header() const;
    // A row stamped `unixTime`: into that day's file. False once the output has failed.
    bool writeRow(const std::string& row, double unixTime);
    bool write(const std::string& text);
    std::string name() const;

    std::unique_ptr<OutputFile> file_; // null: standard output
    bool fresh_ = true;
    TowerGeometry geometry_;
    std::optional<Summary> summary_;
    RunControl& control_;
    static constexpr std::chrono::seconds kDropReportInterval{10};
    std::uint64_t unsaidDrops_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastDropSaid_;
    bool broken_ = false;    // nothing more is written
    bool said_ = false;      // the end or the failure was told
    std::uint64_t lost_ = 0; // rows dropped or not written
};

} // namespace orvane
