#include "app/csv_sink.h"

#include "app/messages.h"
#include "platform/low_io.h"
#include "sensor/tilt_readout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane {

ShownTilt shownTilt(const TowerReadings& r) {
    const float x = -r.angleX;
    return {static_cast<double>(x), static_cast<double>(r.angleY),
            static_cast<double>(r.totalTilt)};
}

std::string csvHeader(const TowerGeometry& geometry) {
    std::string header = kCsvHeader;
    if (geometry.height)
        header += ",dx_mm,dy_mm,d_mm";
    if (geometry.azimuth)
        header += ",bearing";
    return header;
}

namespace {

// The displacement columns follow from the angles as the row shows them (4 decimals), so that
// a reader of the CSV gets H tan x from the row's own x to within the column's last digit.
double asShown(double degrees) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", degrees);
    return std::strtod(text, nullptr);
}

} // namespace

ShownPlumb shownPlumb(const TowerReadings& r, const TowerGeometry& geometry) {
    const ShownTilt t = shownTilt(r);
    const double x = asShown(t.x), y = asShown(t.y);
    ShownPlumb p;
    if (geometry.height)
        p.offset = plumbOffset(*geometry.height, x, y, asShown(t.total));
    if (geometry.azimuth)
        p.bearing = leanBearing(*geometry.azimuth, leanDirection(x, y));
    return p;
}

std::string formatCsvRow(double seconds, const TowerReadings& r, const TowerGeometry& geometry) {
    const ShownTilt t = shownTilt(r);
    char line[256];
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

CsvSink::CsvSink(int fd, bool ownsDescriptor, std::string name, const TowerGeometry& geometry,
                 RunControl& control)
    : fd_(fd), ownsDescriptor_(ownsDescriptor), name_(std::move(name)), geometry_(geometry),
      control_(control) {}

void CsvSink::start() {
    write(csvHeader(geometry_) + "\n");
}

CsvSink::~CsvSink() {
    if (ownsDescriptor_ && fd_ >= 0)
        platform::descriptorClose(fd_);
}

bool CsvSink::write(const std::string& text) {
    if (broken_)
        return false;
    const int error =
        platform::descriptorWriteAll(fd_, text.data(), text.size(), [this] { return abandoned(); });
    if (error == 0)
        return true;
    broken_ = true;
    if (error == EPIPE && !ownsDescriptor_) {
        // The reader went away (a pipe into `head`): a quiet end.
        control_.end(RunControl::Ending::OutputClosed);
    } else if (error != ECANCELED) {
        control_.fail("cannot write " + name_ + ": " + std::strerror(error));
    }
    return false;
}

void CsvSink::handle(const ReadingEvent& event) {
    if (event.kind != ReadingEvent::Kind::Reading)
        return;
    if (!write(formatCsvRow(event.seconds, event.readings, geometry_) + "\n"))
        ++lost_;
}

void CsvSink::dropped(std::size_t count) {
    lost_ += count;
    if (!broken_)
        say(Priority::Warning,
            std::to_string(count) + " rows dropped: " + name_ + " did not keep up");
}

void CsvSink::finish(std::size_t left) {
    lost_ += left;
    if (broken_ && !abandoned())
        return; // said when it broke
    if (lost_ > 0 && abandoned())
        control_.fail(std::to_string(lost_) + " rows never written to " + name_ +
                      ": it took nothing more");
    if (ownsDescriptor_ && fd_ >= 0) {
        if (platform::descriptorClose(fd_) != 0 && !broken_)
            control_.fail("cannot write " + name_ + ": " + std::strerror(errno));
        fd_ = -1;
    }
}

} // namespace orvane
