// The monitor's CSV as a report reads it from the field (`orvane report FILE.csv`). Input
// layout: byte 0 picks the block size the CSV is read in (1 to 64 bytes) and bit 7 of it whether
// the report knows the tower's geometry and an alarm; the rest is the file.
//
// Aborts when the CSV read in those blocks and read whole give different outcomes, messages or
// figures (where the blocks end must never matter), when a refusal says nothing or does not name
// the file, and when accepted readings give figures that are not finite or not in time order.
#include "fuzz/fuzz_check.h"
#include "report/monitor_csv.h"
#include "report/reading_series.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using orvane::fuzz::check;

using orvane::report::ReadingFigures;
using orvane::report::ReadingSeries;
using orvane::report::ReportSettings;

bool same(const orvane::report::Summary& a, const orvane::report::Summary& b) {
    return a.count == b.count && a.mean == b.mean && a.min == b.min && a.max == b.max &&
           (a.std == b.std || (std::isnan(a.std) && std::isnan(b.std)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t blockSize = 1 + (data[0] & 63);
    ReportSettings settings;
    if (data[0] & 0x80) {
        settings.geometry.height = 30.0;
        settings.geometry.tolerance = orvane::Tolerance{orvane::Tolerance::Kind::Fraction, 400};
        settings.geometry.azimuth = 45.0;
        settings.alarm = 0.5;
    }
    const std::string_view csv(reinterpret_cast<const char*>(data + 1), size - 1);

    ReadingSeries pieces(settings), whole(settings);
    std::string piecesError, wholeError;
    const bool piecesOk =
        orvane::report::parseMonitorCsv("field.csv", csv, pieces, piecesError, blockSize);
    const bool wholeOk = orvane::report::parseMonitorCsv("field.csv", csv, whole, wholeError);
    check(piecesOk == wholeOk);
    check(piecesError == wholeError);
    if (!wholeOk) {
        check(wholeError.rfind("field.csv", 0) == 0);
        return 0;
    }
    check(wholeError.empty());

    const ReadingFigures a = pieces.figures();
    const ReadingFigures b = whole.figures();
    check(a.samples == b.samples && a.samples > 0);
    check(a.start == b.start && a.end == b.end && a.gaps.size() == b.gaps.size());
    check(same(a.x, b.x) && same(a.y, b.y) && same(a.total, b.total));
    check(std::isfinite(b.start) && std::isfinite(b.end) && b.start <= b.end);
    for (const auto* s : {&b.x, &b.y, &b.total})
        check(std::isfinite(s->min) && std::isfinite(s->max) && s->min <= s->max);
    check(b.buckets.size() <= ReadingSeries::kMaxBuckets);
    return 0;
}
