// The readings of a report from monitor CSVs: statistics against values worked out here in a
// second, independent way, gaps, daily means and the time slices of the charts.
#include "report/monitor_csv.h"
#include "report/reading_series.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orvane::report {
namespace {

using test_support::scratchDir;

// One reading as the tests build it: time in seconds and three angles that the millimetre check
// converts with tan of degrees. In towerDay total is hypot(x, y), while the join test gives it
// freely.
struct Row {
    double time, x, y, total;
};

// Rows as the monitor writes them (3 decimals of time, 4 of the angles), with `extra` columns.
std::string writeCsv(const std::string& name, const std::vector<Row>& rows,
                     const std::string& extra = "") {
    // The file goes into the scratch directory. The header names the seven columns the reader
    // needs, and any `extra` column names follow after a comma.
    const std::string path = scratchDir() + name;
    std::ofstream out(path);
    out << "time,sample,x,y,total,view,marker" << (extra.empty() ? "" : "," + extra) << "\n";
    // 200 characters hold one row, since times have 3 decimals, angles 4, and the sample column
    // counts only up to the row count plus 60.
    char line[200];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The sample column starts at 60 rather than 0 or 1, and view and marker are fixed words,
        // so only time, x, y and total vary between rows.
        std::snprintf(line, sizeof line, "%.3f,%zu,%.4f,%.4f,%.4f,close,green", rows[i].time,
                      i + 60, rows[i].x, rows[i].y, rows[i].total);
        // The extra field is quoted and holds a comma, so a reader splitting on every comma would
        // see one field more than the header names.
        out << line << (extra.empty() ? "" : ",\"a, b\"") << "\n";
    }
    return path;
}

// The values as the file holds them.
std::vector<Row> asWritten(const std::vector<Row>& rows) {
    // The reference statistics are built from these rounded values rather than the generated ones,
    // so any difference left against the series comes from arithmetic and not from the file's
    // decimals.
    std::vector<Row> out;
    char text[64];
    auto round = [&](double v, int decimals) {
        // Printing with the file's own format and parsing back gives the double a reader gets from
        // that text, e.g. 0.40003 at 4 decimals becomes "0.4000" and then 0.4.
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return std::strtod(text, nullptr);
    };
    for (const Row& r : rows)
        out.push_back({round(r.time, 3), round(r.x, 4), round(r.y, 4), round(r.total, 4)});
    return out;
}

// Two passes in long double: the mean first, then the squares about it.
struct Expected {
    // Long double accumulators give the reference more digits than the double sums it is compared
    // with.
    long double mean = 0, std = 0, min = 0, max = 0;
};
// rows must not be empty, since min and max start from rows[0]. The first pass gives mean, min and
// max, and the second sums squared deviations about that finished mean.
template <class F> Expected expect(const std::vector<Row>& rows, F value) {
    Expected e;
    e.min = e.max = value(rows[0]);
    for (const Row& r : rows) {
        e.mean += value(r);
        e.min = std::min<long double>(e.min, value(r));
        e.max = std::max<long double>(e.max, value(r));
    }
    e.mean /= rows.size();
    for (const Row& r : rows)
        e.std += (value(r) - e.mean) * (value(r) - e.mean);
    // Divides by n, not n - 1: the population standard deviation is what the series' std is held
    // to.
    e.std = std::sqrt(e.std / rows.size());
    return e;
}

void expectSummary(const Summary& s, const Expected& e, double tolerance) {
    EXPECT_NEAR(s.mean, static_cast<double>(e.mean), tolerance);
    EXPECT_NEAR(s.std, static_cast<double>(e.std), tolerance);
    EXPECT_NEAR(s.min, static_cast<double>(e.min), tolerance);
    EXPECT_NEAR(s.max, static_cast<double>(e.max), tolerance);
    // p2p is checked against max - min of the reference, so it must agree with the series' own
    // extremes.
    EXPECT_NEAR(s.p2p(), static_cast<double>(e.max - e.min), tolerance);
}

// A day and a half at 1 row a second with a lean of 0.4 degrees that turns and drifts: large
// means against small spreads, where a one-pass sum of squares would lose digits.
std::vector<Row> towerDay() {
    // A fixed seed makes the noise, and so the within and above counts, the same on every run.
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0, 0.003);
    std::vector<Row> rows;
    // 129600 rows at one a second are 1.5 days, so the figures must split them into two daily
    // means.
    for (int i = 0; i < 129600; ++i) {
        // Times start at 4.8, so they are not whole seconds and day boundaries cannot fall on
        // round values.
        const double t = 4.8 + i;
        const double x = 0.4 + 0.05 * std::sin(2 * std::numbers::pi * t / 86400) + noise(random);
        // The drift of 1e-7 degrees a second moves y by about 0.013 over the whole run.
        const double y = -0.2 + 1e-7 * t + noise(random);
        const double total = std::hypot(x, y);
        rows.push_back({t, x, y, total});
    }
    return rows;
}

TEST(ReadingSeriesTest, StatisticsOfACsvMatchTwoPassSums) {
    const std::vector<Row> rows = towerDay();
    const std::string path = writeCsv("day.csv", rows, "note");
    const std::vector<Row> held = asWritten(rows);

    ReportSettings settings;
    // A height of 42 m is what lets the series give millimetre figures and the tolerance in
    // millimetres an angle.
    settings.geometry.height = 42.0;
    settings.geometry.tolerance = Tolerance{Tolerance::Kind::Millimetres, 330.0};
    settings.geometry.azimuth = 200.0;
    // The alarm is compared with total, whose values lie close to 0.45 here, so some rows fall on
    // each side.
    settings.alarm = 0.45;
    ReadingSeries series(settings);
    std::string error;
    ASSERT_TRUE(readMonitorCsv(path, series, error)) << error;
    const ReadingFigures f = series.figures();

    EXPECT_EQ(f.samples, rows.size());
    // start and end are the first and last times as parsed from 3-decimal text, so exact equality
    // holds.
    EXPECT_DOUBLE_EQ(f.start, held.front().time);
    EXPECT_DOUBLE_EQ(f.end, held.back().time);
    expectSummary(f.x, expect(held, [](const Row& r) { return r.x; }), 1e-9);
    expectSummary(f.y, expect(held, [](const Row& r) { return r.y; }), 1e-9);
    expectSummary(f.total, expect(held, [](const Row& r) { return r.total; }), 1e-9);

    // d = H tan(angle), in millimetres.
    auto mm = [](double degrees) {
        // 42000 is the height in millimetres, so d = 42000 tan(angle) in long double, e.g. 0.4
        // degrees gives about 293 mm.
        return 42000.0L *
               std::tan(static_cast<long double>(degrees) * std::numbers::pi_v<long double> / 180);
    };
    // dx, dy and d are optional and asserted present here, where a height is set.
    ASSERT_TRUE(f.dx && f.dy && f.d);
    expectSummary(*f.dx, expect(held, [&](const Row& r) { return mm(r.x); }), 1e-6);
    expectSummary(*f.dy, expect(held, [&](const Row& r) { return mm(r.y); }), 1e-6);
    expectSummary(*f.d, expect(held, [&](const Row& r) { return mm(r.total); }), 1e-6);

    const long double meanX = expect(held, [](const Row& r) { return r.x; }).mean;
    const long double meanY = expect(held, [](const Row& r) { return r.y; }).mean;
    // meanX is about 0.4 and meanY about -0.2, so phi is about -26.6 degrees and the expected
    // direction about 333.4.
    const double phi =
        std::atan2(static_cast<double>(meanY), static_cast<double>(meanX)) * 180 / std::numbers::pi;
    EXPECT_NEAR(f.direction, phi + 360, 1e-9); // below the +X axis: 360 less a little
    ASSERT_TRUE(f.bearing);
    // Bearing is azimuth less direction. Adding 720 keeps the fmod argument positive: 200 - 333.4
    // + 720 = 586.6, which gives 226.6.
    EXPECT_NEAR(*f.bearing, std::fmod(200 - (phi + 360) + 720, 360), 1e-9);

    // atan(330 / 42000) is about 0.4502 degrees, just above the alarm of 0.45, so the tolerance
    // and alarm fractions come from nearly the same cut.
    const double allowedTilt = std::atan(330.0 / 42000.0) * 180 / std::numbers::pi;
    const auto within = std::count_if(held.begin(), held.end(),
                                      [&](const Row& r) { return r.total <= allowedTilt; });
    const auto above =
        std::count_if(held.begin(), held.end(), [](const Row& r) { return r.total > 0.45; });
    ASSERT_TRUE(f.withinTolerance && f.aboveAlarm);
    // The two bounds make sure the tolerance fraction is neither 0 nor 1, so a mistaken all or
    // nothing would fail.
    EXPECT_GT(within, 0);
    EXPECT_LT(within, static_cast<long>(held.size()));
    EXPECT_GT(above, 0);
    // Both fractions are counts over all samples, compared exactly because each is the same
    // integer ratio.
    EXPECT_DOUBLE_EQ(*f.withinTolerance, static_cast<double>(within) / held.size());
    EXPECT_DOUBLE_EQ(*f.aboveAlarm, static_cast<double>(above) / held.size());

    // More than a day: a mean per 24 hours from the first reading.
    ASSERT_EQ(f.days.size(), 2u);
    // The first day is exactly the first 86400 rows, times 4.8 to 86403.8, and the second holds
    // the remaining 43200.
    std::vector<Row> first(held.begin(), held.begin() + 86400),
        second(held.begin() + 86400, held.end());
    EXPECT_EQ(f.days[0].count, 86400u);
    EXPECT_EQ(f.days[1].count, second.size());
    EXPECT_NEAR(f.days[0].x,
                static_cast<double>(expect(first, [](const Row& r) { return r.x; }).mean), 1e-9);
    EXPECT_NEAR(f.days[1].y,
                static_cast<double>(expect(second, [](const Row& r) { return r.y; }).mean), 1e-9);

    // The time slices hold every reading once, within the bound, their extremes the series'.
    EXPECT_LE(f.buckets.size(), ReadingSeries::kMaxBuckets);
    std::uint64_t counted = 0;
    // Sentinels far outside any angle here, so the first non-empty bucket sets both.
    double low = 1e9, high = -1e9;
    for (const Bucket& b : f.buckets) {
        counted += b.count;
        // Empty buckets are skipped so their unset extremes cannot pull low or high.
        if (b.count) {
            low = std::min(low, b.min[0]);
            high = std::max(high, b.max[0]);
        }
    }
    EXPECT_EQ(counted, rows.size());
    // Compared exactly: the buckets' extremes must be the very doubles of the series' summary, not
    // recomputed near values.
    EXPECT_EQ(low, f.x.min);
    EXPECT_EQ(high, f.x.max);
    // The bucket width times the bucket bound must cover the time span, so no reading falls past
    // the last bucket.
    EXPECT_GE(f.bucketWidth * ReadingSeries::kMaxBuckets, f.end - f.start);
    // Steady one-second steps leave no gaps.
    EXPECT_EQ(f.gaps.size(), 0u);
}

TEST(ReadingSeriesTest, GapsAreStepsBeyondTheStaleLimitAndThreeMedianSteps) {
    struct Case {
        const char* name;
        double spacing;
        // From the cases, a step is a gap only when it is above the stale limit and also above
        // three median steps: at 60 s spacing, 150 s is not a gap but 240 s, over 180, is.
        std::vector<double> jumps; // extra steps, each after its own stretch of 100 rows
        std::size_t gaps;
        double gapSeconds;
    };
    const Case cases[] = {
        {"50 a second, no jump", 0.02, {}, 0, 0},
        {"50 a second, 2.5 s without", 0.02, {2.5}, 1, 2.5},
        {"50 a second, just under the stale limit", 0.02, {1.9}, 0, 0},
        {"once a second, 3.5 s and 10 s without", 1.0, {3.5, 10.0}, 2, 13.5},
        {"once a second, 3 s: not more than three steps", 1.0, {3.0}, 0, 0},
        {"once a minute, regular", 60.0, {}, 0, 0},
        {"once a minute, 2.5 minutes", 60.0, {150.0}, 0, 0},
        {"once a minute, 4 minutes", 60.0, {240.0}, 1, 240.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default settings: no height or tolerance is needed for gaps.
        ReadingSeries series({});
        double t = 10;
        auto stretch = [&] {
            // t advances after each add, so a stretch leaves t one spacing past its last reading.
            for (int i = 0; i < 100; ++i, t += c.spacing)
                series.add({t, 0.1, 0.2, 0.3});
        };
        stretch();
        for (const double jump : c.jumps) {
            // Example: at spacing 1, the last reading is 109 and t is 110, so adding 3.5 - 1 puts
            // the next reading at 112.5, a step of 3.5.
            t += jump - c.spacing; // the step into the next stretch is `jump`
            stretch();
        }
        const ReadingFigures f = series.figures();
        // The jumps are only a few steps among hundreds, so the median step stays the spacing.
        EXPECT_NEAR(f.medianStep, c.spacing, 1e-6);
        ASSERT_EQ(f.gaps.size(), c.gaps);
        // gapSeconds adds up the gap lengths, e.g. 3.5 + 10 = 13.5.
        EXPECT_NEAR(f.gapSeconds, c.gapSeconds, 1e-6);
        for (const Gap& g : f.gaps)
            EXPECT_TRUE(g.lengthKnown);
    }
}

// Two files, each with a clock of its own: the second follows the first, the join is a gap of
// unknown length and not a step back in time.
TEST(ReadingSeriesTest, FilesAreJoinedWithABreakBetween) {
    const std::string a = writeCsv("a.csv", {{5, 1, 0, 1}, {6, 1, 0, 1}, {7, 1, 0, 1}});
    // The second file's clock starts below the first file's end, so read as one clock its rows
    // would go back in time.
    const std::string b = writeCsv("b.csv", {{4.8, 3, 0, 3}, {5.8, 3, 0, 3}});
    ReadingSeries series({});
    std::string error;
    ASSERT_TRUE(readMonitorCsv(a, series, error)) << error;
    // The break between files makes the second file continue after the first, with 4.8 placed at 7
    // and 5.8 one second later at 8.
    series.breakHere();
    ASSERT_TRUE(readMonitorCsv(b, series, error)) << error;
    const ReadingFigures f = series.figures();
    EXPECT_EQ(f.samples, 5u);
    EXPECT_DOUBLE_EQ(f.start, 5);
    EXPECT_DOUBLE_EQ(f.end, 8); // 7, then 1 s more in the second file
    ASSERT_EQ(f.gaps.size(), 1u);
    // The join is a gap whose length is not known, unlike gaps found from steps.
    EXPECT_FALSE(f.gaps[0].lengthKnown);
    EXPECT_DOUBLE_EQ(f.gaps[0].start, 7);
    EXPECT_DOUBLE_EQ(f.x.mean, (1 + 1 + 1 + 3 + 3) / 5.0);
    // Three seconds of readings is less than a day, so there are no daily means.
    EXPECT_TRUE(f.days.empty());
}

TEST(MonitorCsvTest, BadFilesAreOneLineNamingFileAndLine) {
    const std::string dir = scratchDir();
    auto file = [&](const std::string& name, const std::string& text) {
        // Binary mode writes the text byte for byte, so "\n\n" stays two bare newlines on every
        // platform.
        std::ofstream(dir + name, std::ios::binary) << text;
        return dir + name;
    };
    const std::string header = "time,sample,x,y,total,view,marker\n";
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {
        {dir + "missing.csv", "missing.csv: No such file or directory"},
        {file("empty.csv", ""), "empty.csv: empty file"},
        {file("blank.csv", "\n\n"), "blank.csv: empty file"},
        {file("header.csv", header), "header.csv: no readings after the header"},
        {file("other.csv", "sample,t0,t1,t2\n1,0,1,0\n"), "other.csv: not a monitor CSV"},
        {file("short-header.csv", "time,sample,x,y\n1,2,3,4\n"),
         "short-header.csv: not a monitor CSV"},
        {file("letters.csv",
              header + "1.000,60,0.1,0.2,0.3,close,green\n2.000,61,abc,0.2,0.3,close,green\n"),
         "letters.csv:3: x \"abc\" is not a number"},
        {file("fields.csv", header + "1.000,60,0.1\n"), "fields.csv:2: expected at least 7 fields"},
        {file("back.csv",
              header + "2.000,60,0.1,0.2,0.3,close,green\n1.500,61,0.1,0.2,0.3,close,green\n"),
         "back.csv:3: time goes back from 2.000 to 1.500"},
        {file("nan.csv", header + "1.000,60,nan,0.2,0.3,close,green\n"), "nan.csv:2: x \"nan\""},
        // A garbled time: the monitor counts seconds from its start, and the figures take steps,
        // days and chart buckets of it as whole numbers.
        {file("huge.csv",
              header + "1.000,60,0.1,0.2,0.3,close,green\n4.8e40,61,0.1,0.2,0.3,close,green\n"),
         "huge.csv:3: time 4.8e40 is not in 0 to 1e9 seconds"},
        {file("negative.csv", header + "-1.000,60,0.1,0.2,0.3,close,green\n"),
         "negative.csv:2: time -1.000 is not in 0 to 1e9 seconds"},
        {dir, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ReadingSeries series({});
        std::string error;
        // Each case must fail, name its file (and line, where one applies), and fit on one line
        // without a newline.
        EXPECT_FALSE(readMonitorCsv(c.path, series, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

} // namespace
} // namespace orvane::report
