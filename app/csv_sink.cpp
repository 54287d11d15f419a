/*
 * Formats the per-reading CSV and the summary CSV, and CsvSink writes them to standard output or
 * to an OutputFile. handle writes a row per reading, or feeds a Summary and writes a row each time
 * an interval closes. Once a write fails, broken_ stops all later output. lost_ counts rows
 * dropped or never written so that finish can report them, and said_ keeps a failure from being
 * reported twice.
 */
#include "app/csv_sink.h"

#include "app/messages.h"
#include "platform/low_io.h"
#include "sensor/tilt_readout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane {

// The added columns must follow the same order that formatCsvRow appends its values in.
std::string csvHeader(const TowerGeometry& geometry) {
    std::string header = kCsvHeader;
    if (geometry.height)
        header += ",dx_mm,dy_mm,d_mm";
    if (geometry.azimuth)
        header += ",bearing";
    return header;
}

std::string formatCsvRow(double seconds, const TowerReadings& r, const TowerGeometry& geometry) {
    const ShownTilt t = shownTilt(r);
    char line[256];
    // n holds the length snprintf reports, and the appends below start writing at that offset.
    int n = std::snprintf(line, sizeof line, "%.3f,%u,%.4f,%.4f,%.4f,%s,%s", seconds, r.sampleCount,
                          t.x, t.y, t.total, r.closeView ? "close" : "wide",
                          r.markerColour == kLiveGreen ? "green" : "yellow");
    const ShownPlumb p = shownPlumb(r, geometry);
    if (p.offset)
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",%.1f,%.1f,%.1f",
                           p.offset->dx, p.offset->dy, p.offset->d);
    if (p.bearing)
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ",%.1f", *p.bearing);
    return line;
}

std::string summaryCsvHeader(const TowerGeometry& geometry) {
    // With a height and no azimuth this gives time, count and 6 names times mean/min/max: 20
    // columns.
    std::string header = "time,count";
    const auto columns = [&](const char* name) {
        for (const char* what : {"mean", "min", "max"})
            header += std::string(",") + name + "_" + what;
    };
    for (const char* name : {"x", "y", "total"})
        columns(name);
    if (geometry.height)
        for (const char* name : {"dx_mm", "dy_mm", "d_mm"})
            columns(name);
    if (geometry.azimuth)
        header += ",bearing";
    return header;
}

std::string formatSummaryRow(const Aggregate& a, const TowerGeometry& geometry) {
    std::string row;
    char part[96];
    std::snprintf(part, sizeof part, "%.3f,%zu", a.startedAt, a.count);
    row += part;
    // Indices 0 to 2 are x, y and total at 4 decimals; from 3 on, the displacement values at 1
    // decimal.
    const int values = geometry.height ? Aggregate::kValues : 3;
    for (int i = 0; i < values; ++i) {
        const char* format = i < 3 ? ",%.4f,%.4f,%.4f" : ",%.1f,%.1f,%.1f";
        std::snprintf(part, sizeof part, format, a.mean(i), a.min[i], a.max[i]);
        row += part;
    }
    if (geometry.azimuth) {
        // The bearing comes from the mean x and y, indices 0 and 1, not from a mean of bearings.
        std::snprintf(part, sizeof part, ",%.1f",
                      leanBearing(*geometry.azimuth, leanDirection(a.mean(0), a.mean(1))));
        row += part;
    }
    return row;
}

CsvSink::CsvSink(const TowerGeometry& geometry, std::optional<double> every, RunControl& control)
    : geometry_(geometry), control_(control) {
    // Whether summary_ is present decides between the summary format and the per-reading one.
    if (every)
        summary_.emplace(*every, geometry);
}

CsvSink::CsvSink(std::unique_ptr<OutputFile> file, bool fresh, const TowerGeometry& geometry,
                 std::optional<double> every, RunControl& control)
    : CsvSink(geometry, every, control) {
    file_ = std::move(file);
    fresh_ = fresh;
}

CsvSink::~CsvSink() = default;

std::string CsvSink::name() const {
    return file_ ? file_->path() : std::string("standard output");
}

std::string CsvSink::header() const {
    return (summary_ ? summaryCsvHeader(geometry_) : csvHeader(geometry_)) + "\n";
}

void CsvSink::start() {
    // A file that already holds rows (a restarted logger goes on in it) has its header.
    if (fresh_)
        write(header());
}

bool CsvSink::write(const std::string& text) {
    if (broken_)
        return false;
    // A blocked write is handed abandoned() as its test for giving up.
    const auto giveUp = [this] { return abandoned(); };
    const int error = file_ ? file_->write(text.data(), text.size(), giveUp)
                            : platform::descriptorWriteAll(1, text.data(), text.size(), giveUp);
    if (error == 0)
        return true;
    broken_ = true;
    if (error == EPIPE && !file_) {
        // The reader went away (a pipe into `head`): a quiet end.
        control_.end(RunControl::Ending::OutputClosed);
        said_ = true;
    } else if (error != ECANCELED) {
        control_.fail("cannot write " + name() + ": " + std::strerror(error));
        said_ = true;
    }
    return false;
}

bool CsvSink::writeRow(const std::string& row, double unixTime) {
    if (broken_)
        return false;
    if (file_) {
        bool rolled = false, fresh = false;
        std::string error;
        // The file is rolled by the row's own Unix time, so each row lands in the file for its
        // day. A fresh file gets the header first.
        if (!file_->roll(unixTime, rolled, fresh, error)) {
            broken_ = true;
            said_ = true;
            control_.fail(error);
            return false;
        }
        if (rolled && fresh && !write(header()))
            return false;
    }
    return write(row + "\n");
}

void CsvSink::handle(const ReadingEvent& event) {
    std::optional<Aggregate> closed;
    switch (event.kind) {
    case ReadingEvent::Kind::Reading:
        if (!summary_) {
            if (!writeRow(formatCsvRow(event.seconds, event.readings, geometry_), event.unixTime))
                ++lost_;
            return;
        }
        closed = summary_->add(event.seconds, event.unixTime, event.readings);
        break;
    case ReadingEvent::Kind::State:
        // No summary spans a time without readings.
        if (summary_ && event.state != ReadingState::Live)
            closed = summary_->flush();
        break;
    case ReadingEvent::Kind::Link:
        break;
    }
    // A summary row that fails counts every reading it covered as lost. It is stamped with its
    // interval's start, so it goes into the file of the day that interval began.
    if (closed && !writeRow(formatSummaryRow(*closed, geometry_), closed->startedUnix))
        lost_ += closed->count;
}

void CsvSink::dropped(std::size_t count) {
    lost_ += count;
    unsaidDrops_ += count;
    // Said at most every so often: a reader that stays slower than the rows would otherwise get
    // a line for every row.
    const auto now = std::chrono::steady_clock::now();
    // Drops are always added to lost_, but the warning is skipped once output has failed, and at
    // most one is given per kDropReportInterval.
    if (broken_ || (lastDropSaid_ && now - *lastDropSaid_ < kDropReportInterval))
        return;
    say(Priority::Warning,
        counted(unsaidDrops_, "row", "rows") + " dropped: " + name() + " did not keep up");
    unsaidDrops_ = 0;
    lastDropSaid_ = now;
}

void CsvSink::finish(std::size_t left) {
    lost_ += left;
    // The open interval is written at the end unless the run was abandoned.
    if (summary_ && !abandoned()) {
        if (const auto closed = summary_->flush())
            writeRow(formatSummaryRow(*closed, geometry_), closed->startedUnix);
    }
    // Lost rows are reported here only if the run was abandoned and no failure was already
    // reported.
    if (lost_ > 0 && abandoned() && !said_)
        control_.fail(counted(lost_, "row", "rows") + " never written to " + name() +
                      ": it took nothing more");
    if (file_) {
        std::string error;
        if (!file_->close(error) && !said_)
            control_.fail(error);
    }
}

} // namespace orvane
