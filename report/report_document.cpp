/*
 * Renders ReportFigures as a two-page A4 report, either as a PDF or as one tall PNG with the pages
 * stacked. ReportFile::open creates a QSaveFile for the path. ReportFile::write then builds a
 * Composer and has it paint each page onto a QPainter at the target resolution; the file is
 * committed only when drawing and writing both succeeded, and the temporary file is cancelled
 * otherwise. Composer keeps a vertical cursor in millimetres that its text, table and chart steps
 * advance in order, and it converts millimetres to device pixels with mm(). Charts are Qt Charts
 * laid out at 96 units per inch in a throwaway scene and scaled into their area on the page.
 */
#include "report/report_document.h"

#include <QApplication>
#include <QFont>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace orvane::report {
namespace {

// A4 portrait with 15 mm margins, which leaves 180 mm of content width.
constexpr double kPageWidth = 210, kPageHeight = 297, kMargin = 15; // millimetres
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
// At 150 dpi a PNG page is 210 / 25.4 × 150 ≈ 1240 by 297 / 25.4 × 150 ≈ 1754 pixels.
constexpr int kPdfDpi = 300, kPngDpi = 150;
// Charts are laid out at this many units per inch (Qt's point sizes meet it) and then scaled
// onto the page.
constexpr double kChartDpi = 96;

const QColor kColourX(31, 119, 180), kColourY(44, 160, 44), kColourTotal(40, 40, 40);
const QColor kColourAlarm(214, 39, 40), kColourTolerance(255, 127, 14), kColourMean(148, 0, 211);

// Example: -0.0004 with 3 decimals lies under the 0.0005 threshold, so it becomes 0 and prints as
// "0.000".
QString number(double value, int decimals) {
    // -0.000 reads as a sign where there is none.
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0;
    return QString::number(value, 'f', decimals);
}

// An angle in [0, 360) that rounds to 360 reads as 0.
QString bearingText(double degrees, int decimals) {
    // Example: 359.96 with 1 decimal formats as "360.0", so "0.0" is returned instead.
    const QString s = number(degrees, decimals);
    return s.toDouble() >= 360 ? number(0, decimals) : s;
}

// Under a minute the value keeps tenths of a second. Otherwise it is rounded to whole seconds and
// shown in its two largest units, or three once there are days. Examples: 3725 s gives "1 h 2
// min", and 90061 s gives "1 d 1 h 1 min".
QString duration(double seconds) {
    if (seconds < 60)
        return number(seconds, 1) + " s";
    const auto s = static_cast<long long>(std::llround(seconds));
    const long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60;
    if (days > 0)
        return QString("%1 d %2 h %3 min").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return QString("%1 h %2 min").arg(hours).arg(minutes);
    return QString("%1 min %2 s").arg(minutes).arg(s % 60);
}

// A time since the start as a clock: [D d ]hh:mm:ss.
QString clock(double seconds) {
    // Seconds are floored, not rounded, so the clock never shows a second that has not yet passed.
    // Example: 90061.7 gives "1 d 01:01:01".
    const auto s = static_cast<long long>(std::floor(seconds));
    const QString hms = QString("%1:%2:%3")
                            .arg(s / 3600 % 24, 2, 10, QChar('0'))
                            .arg(s / 60 % 60, 2, 10, QChar('0'))
                            .arg(s % 60, 2, 10, QChar('0'));
    return s >= 86400 ? QString("%1 d %2").arg(s / 86400).arg(hms) : hms;
}

QString compassPoint(double bearing) {
    static const char* const kPoints[16] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                            "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
    // Each point covers a 22.5° sector centred on it, which is why half a sector is added before
    // flooring. Examples: 11.25° gives 1, NNE; 350° gives floor(16.06) = 16, and % 16 wraps it to
    // N.
    return kPoints[static_cast<int>(std::floor(bearing / 22.5 + 0.5)) % 16];
}

QString fileName(const std::string& path) {
    // Only '/' is taken as a separator; a path without one is shown whole.
    const std::size_t slash = path.find_last_of('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

QString fileList(const std::vector<std::string>& paths) {
    QStringList names;
    for (const std::string& p : paths)
        names << fileName(p);
    return names.join(", ");
}

// The unit of the time axis: minutes, hours or days, whichever keeps its numbers readable.
struct TimeUnit {
    double seconds;
    const char* name;
};
// Spans up to 2 hours are drawn in minutes and up to 3 days in hours. Example: a 5-hour span gets
// an hours axis running from 0 to about 5.
TimeUnit timeUnitFor(double span) {
    if (span <= 2 * 3600)
        return {60, "minutes"};
    if (span <= 3 * 86400)
        return {3600, "hours"};
    return {86400, "days"};
}

// Point sizes suit the 96-units-per-inch layout that drawChart scales, and the same sizes are used
// for text painted directly.
QFont font(double points, bool bold = false) {
    QFont f("DejaVu Sans");
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QPen pen(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
    QPen p(colour);
    p.setWidthF(width);
    p.setStyle(style);
    return p;
}

// The chart is returned unowned; drawChart takes it over. Animation is off because the chart is
// painted once, immediately after it is laid out.
QChart* newChart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setTitleFont(font(9, true));
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setFont(font(7.5));
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

// 1, 2 or 5 times a power of ten, at least `rough`.
double niceStep(double rough) {
    // Example: rough 0.034 gives power 0.01; 0.01 and 0.02 are too small, so 0.05 is returned.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough)
            return m * power;
    return 10 * power;
}

QValueAxis* valueAxis(QChart* chart, Qt::Alignment side, const QString& title, double low,
                      double high) {
    // applyNiceNumbers may widen [low, high], so callers that need an exact range set it again
    // after this call.
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setTitleFont(font(7.5));
    axis->setLabelsFont(font(7));
    axis->setRange(low, high);
    axis->applyNiceNumbers();
    chart->addAxis(axis, side);
    return axis;
}

// The series is added to the chart before its axes are attached, because the axes were added to
// that chart. With inLegend false, the series' legend markers are hidden while the series is still
// drawn.
void attach(QChart* chart, QAbstractSeries* series, QAbstractAxis* x, QAbstractAxis* y,
            bool inLegend = true) {
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    if (!inLegend)
        for (QLegendMarker* m : chart->legend()->markers(series))
            m->setVisible(false);
}

// Lays the chart out at its size on the page and paints it into `area` (millimetres). Takes the
// chart.
void drawChart(QPainter& painter, double dpi, QChart* chart, const QRectF& area,
               const QRectF* plotArea = nullptr) {
    // The scene is local, and a QGraphicsScene deletes its items when it is destroyed, so the
    // chart is gone once this returns. One layout unit is 96 / 25.4 ≈ 3.78 per millimetre, so a
    // 180 mm chart is laid out about 680 units wide. At 300 dpi it is then rendered about 2126
    // pixels wide.
    QGraphicsScene scene;
    scene.addItem(chart);
    const double unit = kChartDpi / 25.4;
    const QRectF rect(0, 0, area.width() * unit, area.height() * unit);
    chart->setGeometry(rect);
    // plotArea is in millimetres relative to the chart's own top-left corner, and it fixes the
    // plot rectangle whatever the labels take.
    if (plotArea)
        chart->setPlotArea(QRectF(plotArea->x() * unit, plotArea->y() * unit,
                                  plotArea->width() * unit, plotArea->height() * unit));
    scene.setSceneRect(rect);
    // The chart lays out its axes and series through posted events.
    QApplication::processEvents();
    // Converts millimetres to device pixels for the target rectangle. IgnoreAspectRatio is
    // harmless because both rectangles are the same area in different units.
    const double k = dpi / 25.4;
    scene.render(&painter, QRectF(area.x() * k, area.y() * k, area.width() * k, area.height() * k),
                 rect, Qt::IgnoreAspectRatio);
}

// A horizontal line across the chart's time span.
QLineSeries* levelLine(double start, double end, double level, const QString& name,
                       const QColor& colour) {
    // Both ends are in the x axis's time units, so callers pass 0 and the same span that the time
    // axis uses.
    auto* line = new QLineSeries;
    line->setName(name);
    line->append(start, level);
    line->append(end, level);
    line->setPen(pen(colour, 1.2, Qt::DashLine));
    return line;
}

// Holds references to the figures, which must outlive it. It paints one page per drawPage call
// using the painter and resolution given for that call, and moves its cursor y_ (millimetres from
// the top of the page) down as it goes.
class Composer {
public:
    // The time unit is fixed once from the readings' span, so every time axis and every bucket
    // position share it.
    explicit Composer(const ReportFigures& f) : f_(f), r_(f.readings) {
        unit_ = timeUnitFor(r_.end - r_.start);
    }

    // The figures, the table and the series over time; then the view from above, the spectrum,
    // the daily means and how the figures are made.
    int pages() const { return 2; }

    // Each page starts from a white fill and a cursor at the top margin. Page 0 is the first page,
    // and any other number draws the second.
    void drawPage(int page, QPainter& painter, double dpi) {
        p_ = &painter;
        dpi_ = dpi;
        painter.fillRect(QRectF(0, 0, mm(kPageWidth), mm(kPageHeight)), Qt::white);
        y_ = kMargin;
        if (page == 0)
            firstPage();
        else
            secondPage();
        footer(page);
    }

private:
    // Example: at 150 dpi, 15 mm is 88.6 pixels.
    double mm(double v) const { return v * dpi_ / 25.4; }

    // Writes wrapped text at the cursor and moves it down.
    void text(const QString& s, const QFont& f, double indent = 0,
              const QColor& colour = Qt::black) {
        p_->setFont(f);
        p_->setPen(colour);
        // The box allows up to 100 mm of wrapped text. The cursor then moves by the measured
        // height, converted back to millimetres, plus 0.8 mm of spacing.
        const QRectF box(mm(kMargin + indent), mm(y_), mm(kContentWidth - indent), mm(100));
        const QRectF used = p_->boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft, s);
        p_->drawText(box, Qt::TextWordWrap | Qt::AlignLeft, s);
        y_ += used.height() * 25.4 / dpi_ + 0.8;
    }

    void heading(const QString& s) {
        y_ += 1.5;
        text(s, font(10.5, true), 0, QColor(20, 60, 110));
    }

    // The footer sits at a fixed 10 mm above the bottom edge, independent of the cursor. Two texts
    // share one rectangle, one aligned right and the other left.
    void footer(int page) {
        p_->setFont(font(7));
        p_->setPen(Qt::darkGray);
        p_->drawText(QRectF(mm(kMargin), mm(kPageHeight - 10), mm(kContentWidth), mm(5)),
                     Qt::AlignRight, QString("page %1 of %2").arg(page + 1).arg(pages()));
        p_->drawText(QRectF(mm(kMargin), mm(kPageHeight - 10), mm(kContentWidth), mm(5)),
                     Qt::AlignLeft, "Orvane Viewer: tower lean report");
    }

    // The order matters: each step draws at the cursor and moves it down for the next.
    void firstPage() {
        text("Tower lean report", font(18, true), 0, QColor(20, 60, 110));
        QString sources = "Readings: " + fileList(f_.readingSources);
        if (!f_.spectrumSources.empty())
            sources += "    Spectrum: " + fileList(f_.spectrumSources);
        text(sources, font(8.5), 0, Qt::darkGray);
        period();
        keyFigures();
        statisticsTable();
        timeSeries();
    }

    void period() {
        heading("Period");
        text(QString("From %1 to %2 after the start: %3, %4 %5 (median spacing %6 s).")
                 .arg(clock(r_.start), clock(r_.end), duration(r_.end - r_.start))
                 .arg(r_.samples)
                 .arg(r_.samples == 1 ? "reading" : "readings")
                 .arg(number(r_.medianStep, 3)),
             font(9));
        // lengthKnown is summed as 0 or 1, so known counts the gaps with a length and the rest are
        // breaks. Example: two timed gaps and one break give "Gaps …: 3, … in all; 1 of unknown
        // length …".
        std::size_t known = 0;
        for (const Gap& g : r_.gaps)
            known += g.lengthKnown;
        const std::size_t breaks = r_.gaps.size() - known;
        QString gaps =
            QString("Gaps (times without a trustworthy reading): %1").arg(r_.gaps.size());
        if (known > 0)
            gaps += QString(", %1 in all").arg(duration(r_.gapSeconds));
        if (breaks > 0)
            gaps += QString("; %1 of unknown length (another input, or the sensor started "
                            "again)")
                        .arg(breaks);
        gaps += ".";
        // Each gap is listed only when there are at most six; with more, only the counts are
        // given.
        if (!r_.gaps.empty() && r_.gaps.size() <= 6) {
            QStringList list;
            for (const Gap& g : r_.gaps)
                list << (g.lengthKnown
                             ? QString("at %1 for %2").arg(clock(g.start), duration(g.length))
                             : QString("at %1 (unknown length)").arg(clock(g.start)));
            gaps += " " + list.join("; ") + ".";
        }
        text(gaps, font(9));
        // Only the settings that are present add a clause. The tolerance clause also needs
        // allowedMillimetres to yield a value, because that value and toleranceTilt are both
        // dereferenced.
        const TowerGeometry& g = f_.settings.geometry;
        QStringList tower;
        if (g.height)
            tower << QString("sensor %1 m above the base").arg(number(*g.height, 2));
        if (g.tolerance && g.allowedMillimetres())
            tower << QString("tolerance %1 mm from plumb (%2° of total tilt)")
                         .arg(number(*g.allowedMillimetres(), 1), number(*g.toleranceTilt(), 4));
        if (g.azimuth)
            tower << QString("the view's +X axis points to bearing %1°").arg(number(*g.azimuth, 1));
        if (f_.settings.alarm)
            tower << QString("alarm above %1° of total tilt").arg(number(*f_.settings.alarm, 4));
        if (!tower.empty())
            text("Tower: " + tower.join("; ") + ".", font(9));
    }

    // The fractions are printed as percentages with two decimals. Example: withinTolerance 0.9731
    // reads "97.31 %", with "2.69 %" above the tolerance.
    void keyFigures() {
        heading("At a glance");
        const QFont bold = font(9.5, true);
        QString lean = QString("Mean lean %1° of total tilt, toward φ = %2° on the top view")
                           .arg(number(r_.total.mean, 4), bearingText(r_.direction, 1));
        if (r_.bearing)
            lean += QString(" (compass bearing %1°, %2)")
                        .arg(bearingText(*r_.bearing, 1), compassPoint(*r_.bearing));
        if (r_.d)
            lean += QString("; %1 mm from plumb").arg(number(r_.d->mean, 1));
        text(lean + ".", bold);
        if (r_.withinTolerance)
            text(QString("Within the tolerance: %1 % of readings (above it: %2 %).")
                     .arg(number(100 * *r_.withinTolerance, 2),
                          number(100 * (1 - *r_.withinTolerance), 2)),
                 bold);
        if (r_.aboveAlarm)
            text(QString("Above the alarm threshold: %1 % of readings.")
                     .arg(number(100 * *r_.aboveAlarm, 2)),
                 bold);
        // A spectrum is reported when there is one; otherwise its note is shown, and nothing at
        // all appears when neither exists.
        if (f_.spectrum)
            text(QString("First natural frequency: %1 Hz (resolution %2 Hz), from the "
                         "unfiltered samples.")
                     .arg(number(f_.spectrum->peakFrequency(), 3),
                          number(f_.spectrum->resolution, 4)),
                 bold);
        else if (!f_.spectrumNote.empty())
            text("No spectrum: " + QString::fromStdString(f_.spectrumNote) + ".", font(9));
    }

    // Six columns of 30 mm fill the 180 mm content width. The millimetre rows dx, dy and d are
    // added together, keyed on dx alone.
    void statisticsTable() {
        heading("Statistics");
        struct Row {
            QString name, unit;
            const Summary* s;
            int decimals;
        };
        std::vector<Row> rows = {
            {"X^", "°", &r_.x, 4}, {"Y^", "°", &r_.y, 4}, {"Total", "°", &r_.total, 4}};
        if (r_.dx) {
            rows.push_back({"dx", "mm", &*r_.dx, 1});
            rows.push_back({"dy", "mm", &*r_.dy, 1});
            rows.push_back({"d", "mm", &*r_.d, 1});
        }
        const QStringList columns = {"", "mean", "std", "min", "max", "peak to peak"};
        const double widths[] = {30, 30, 30, 30, 30, 30};
        const double rowHeight = 5.2;
        // A column's left edge is the margin plus the widths before it; for example, column 3
        // starts at 15 + 90 = 105 mm. Each cell is inset 1 mm on both sides.
        auto cell = [&](int column, double top, const QString& s, const QFont& f) {
            double left = kMargin;
            for (int i = 0; i < column; ++i)
                left += widths[i];
            p_->setFont(f);
            p_->drawText(QRectF(mm(left + 1), mm(top), mm(widths[column] - 2), mm(rowHeight)),
                         Qt::AlignVCenter | (column == 0 ? Qt::AlignLeft : Qt::AlignRight), s);
        };
        p_->setPen(Qt::black);
        for (int c = 0; c < columns.size(); ++c)
            cell(c, y_, columns[c], font(8.5, true));
        y_ += rowHeight;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            // Rows 0, 2, 4 and so on get a pale band, drawn before their text so the text stays on
            // top.
            if (i % 2 == 0)
                p_->fillRect(QRectF(mm(kMargin), mm(y_), mm(kContentWidth), mm(rowHeight)),
                             QColor(238, 242, 248));
            p_->setPen(Qt::black);
            cell(0, y_, row.name + " (" + row.unit + ")", font(8.5, true));
            const double values[] = {row.s->mean, row.s->std, row.s->min, row.s->max, row.s->p2p()};
            for (int c = 0; c < 5; ++c)
                cell(c + 1, y_, number(values[c], row.decimals), font(8.5));
            y_ += rowHeight;
        }
        y_ += 1;
    }

    // Runs of non-empty buckets: the lines break where there was no reading.
    std::vector<std::pair<std::size_t, std::size_t>> runs() const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t i = 0; i < r_.buckets.size();) {
            if (r_.buckets[i].count == 0) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < r_.buckets.size() && r_.buckets[j].count > 0)
                ++j;
            out.emplace_back(i, j);
            i = j;
        }
        // Beyond this many pieces the lines are drawn across the gaps.
        if (out.size() > 200)
            return {{0, r_.buckets.size()}};
        return out;
    }

    // The centre of bucket i in time units after the first reading. Example: bucketStart equal to
    // start, 60 s buckets and minutes give bucket 2 at (2.5 × 60) / 60 = 2.5.
    double bucketTime(std::size_t i) const {
        return (r_.bucketStart - r_.start + (static_cast<double>(i) + 0.5) * r_.bucketWidth) /
               unit_.seconds;
    }

    // Mean lines with the band between the extremes of each time slice, for the quantities
    // `value` gives of a bucket (mean, min, max).
    template <class Value>
    void addBanded(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, const QString& name,
                   const QColor& colour, Value value) {
        // Only the first run's mean line gets a legend entry, so a broken line is listed once, and
        // the bands are never listed.
        bool first = true;
        for (const auto& [from, to] : runs()) {
            auto* upper = new QLineSeries;
            auto* lower = new QLineSeries;
            auto* mean = new QLineSeries;
            for (std::size_t i = from; i < to; ++i) {
                if (r_.buckets[i].count == 0)
                    continue;
                double m, lo, hi;
                value(r_.buckets[i], m, lo, hi);
                upper->append(bucketTime(i), hi);
                lower->append(bucketTime(i), lo);
                mean->append(bucketTime(i), m);
            }
            // The area series borrows the two boundary lines; parenting them to it ties their
            // deletion to it.
            auto* band = new QAreaSeries(upper, lower);
            // An area series does not own its lines.
            upper->setParent(band);
            lower->setParent(band);
            QColor fill = colour;
            fill.setAlpha(60);
            band->setBrush(fill);
            band->setPen(Qt::NoPen);
            band->setName(name + " range");
            attach(chart, band, x, y, false);
            mean->setPen(pen(colour, 1.0));
            mean->setPointsVisible(to - from == 1); // a lone slice is a point, not a line
            mean->setName(name);
            attach(chart, mean, x, y, first);
            first = false;
        }
    }

    double seriesEnd() const { return (r_.end - r_.start) / unit_.seconds; }

    // Draws the degrees chart, 105 mm tall when there is no height, or 78 mm followed by a 62 mm
    // displacement chart when there is one.
    void timeSeries() {
        heading("Over time");
        // At least one unit of time, so that a short series still has an axis to stand on.
        const double span = std::max(seriesEnd(), 1.0);
        const QString timeTitle = QString("%1 since the start").arg(unit_.name);
        {
            QChart* chart = newChart("X^, Y^ and Total (degrees): mean and range per time slice");
            // The y range always includes 0 and reaches up to the alarm and tolerance lines, so
            // those lines are on the chart. The 5 % pad has a floor for flat data. Example: low
            // -0.02 and high 0.08 give a pad of 0.005, so the axis runs from -0.025 to 0.085
            // before nice numbers.
            double low = std::min({r_.x.min, r_.y.min, 0.0});
            double high = std::max({r_.x.max, r_.y.max, r_.total.max});
            if (f_.settings.alarm)
                high = std::max(high, *f_.settings.alarm);
            if (auto t = f_.settings.geometry.toleranceTilt())
                high = std::max(high, *t);
            const double pad = 0.05 * std::max(high - low, 1e-3);
            auto* x = valueAxis(chart, Qt::AlignBottom, timeTitle, 0, span);
            auto* y = valueAxis(chart, Qt::AlignLeft, "degrees", low - pad, high + pad);
            addBanded(chart, x, y, "X^", kColourX,
                      [](const Bucket& b, double& m, double& lo, double& hi) {
                          m = b.mean(0), lo = b.min[0], hi = b.max[0];
                      });
            addBanded(chart, x, y, "Y^", kColourY,
                      [](const Bucket& b, double& m, double& lo, double& hi) {
                          m = b.mean(1), lo = b.min[1], hi = b.max[1];
                      });
            addBanded(chart, x, y, "Total", kColourTotal,
                      [](const Bucket& b, double& m, double& lo, double& hi) {
                          m = b.mean(2), lo = b.min[2], hi = b.max[2];
                      });
            if (f_.settings.alarm)
                attach(chart,
                       levelLine(0, span, *f_.settings.alarm,
                                 QString("alarm %1°").arg(number(*f_.settings.alarm, 3)),
                                 kColourAlarm),
                       x, y);
            if (auto t = f_.settings.geometry.toleranceTilt())
                attach(chart,
                       levelLine(0, span, *t, QString("tolerance %1°").arg(number(*t, 3)),
                                 kColourTolerance),
                       x, y);
            const double height = f_.settings.geometry.height ? 78 : 105;
            drawChart(*p_, dpi_, chart, QRectF(kMargin, y_, kContentWidth, height));
            y_ += height + 2;
        }
        if (const auto& h = f_.settings.geometry.height) {
            QChart* chart = newChart("Displacement from plumb d (mm) at the sensor's height");
            // The top of the axis covers the largest total and both level lines, converted to
            // millimetres at height H. The range starts at 0, with 8 % headroom above.
            const double H = *h;
            double high = displacementAt(H, r_.total.max);
            if (auto allowed = f_.settings.geometry.allowedMillimetres())
                high = std::max(high, *allowed);
            if (f_.settings.alarm)
                high = std::max(high, displacementAt(H, *f_.settings.alarm));
            auto* x = valueAxis(chart, Qt::AlignBottom, timeTitle, 0, span);
            auto* y = valueAxis(chart, Qt::AlignLeft, "mm", 0, 1.08 * std::max(high, 1e-3));
            addBanded(chart, x, y, "d", kColourTotal,
                      [H](const Bucket& b, double& m, double& lo, double& hi) {
                          m = displacementAt(H, b.mean(2));
                          lo = displacementAt(H, b.min[2]);
                          hi = displacementAt(H, b.max[2]);
                      });
            if (auto allowed = f_.settings.geometry.allowedMillimetres())
                attach(chart,
                       levelLine(0, span, *allowed,
                                 QString("tolerance %1 mm").arg(number(*allowed, 1)),
                                 kColourTolerance),
                       x, y);
            if (f_.settings.alarm) {
                const double a = displacementAt(H, *f_.settings.alarm);
                attach(
                    chart,
                    levelLine(0, span, a, QString("alarm %1 mm").arg(number(a, 1)), kColourAlarm),
                    x, y);
            }
            drawChart(*p_, dpi_, chart, QRectF(kMargin, y_, kContentWidth, 62));
            y_ += 64;
        }
    }

    // 181 points from 0 to 360°, so the last point meets the first and closes the circle. The
    // radius is in degrees of tilt on the top view.
    QLineSeries* ring(double radius, const QString& name, const QColor& colour) {
        auto* s = new QLineSeries;
        s->setName(name);
        for (int i = 0; i <= 180; ++i) {
            const double a = 2 * std::numbers::pi * i / 180;
            s->append(radius * std::cos(a), radius * std::sin(a));
        }
        s->setPen(pen(colour, 1.2, Qt::DashLine));
        return s;
    }

    // The lean's path on the top view (X^ to the right, Y^ up, as the viewer draws it), from
    // the mean of each time slice, with the tolerance and alarm rings and the mean lean.
    void topView(const QRectF& area, bool closeUp) {
        // The full view is centred on plumb and reaches the farthest slice mean, the mean total,
        // the tolerance and the alarm, plus 15 %. The close-up is centred on the mean lean and
        // reaches the farthest slice mean from it, plus 25 %. The 1e-3 floor keeps the range from
        // collapsing when the data are constant.
        const QString azimuthNote =
            f_.settings.geometry.azimuth
                ? QString(", +X to %1°").arg(number(*f_.settings.geometry.azimuth, 0))
                : QString();
        QChart* chart = newChart(closeUp ? "Path of the lean, close up"
                                         : "Path of the lean on the top view" + azimuthNote);
        double cx = 0, cy = 0, half = 0;
        for (const Bucket& b : r_.buckets)
            if (b.count) {
                const double bx = b.mean(0), by = b.mean(1);
                if (closeUp)
                    half = std::max({half, std::fabs(bx - r_.x.mean), std::fabs(by - r_.y.mean)});
                else
                    half = std::max({half, std::fabs(bx), std::fabs(by)});
            }
        const auto tolerance = f_.settings.geometry.toleranceTilt();
        if (closeUp) {
            cx = r_.x.mean;
            cy = r_.y.mean;
            half = std::max(half * 1.25, 1e-3);
        } else {
            half = std::max(half, r_.total.mean);
            if (tolerance)
                half = std::max(half, *tolerance);
            if (f_.settings.alarm)
                half = std::max(half, *f_.settings.alarm);
            half = std::max(half * 1.15, 1e-3);
        }
        auto* x = valueAxis(chart, Qt::AlignBottom, "X^ (degrees)", cx - half, cx + half);
        auto* y = valueAxis(chart, Qt::AlignLeft, "Y^ (degrees)", cy - half, cy + half);
        // The same scale on both axes, ticks at round numbers: a circle stays a circle.
        const double tick = niceStep(2 * half / 5);
        const double lowX = std::floor((cx - half) / tick) * tick;
        const double lowY = std::floor((cy - half) / tick) * tick;
        // The 1e-9 stops an exact multiple of the tick, blurred by rounding, from adding a step.
        const double steps = std::max(std::ceil((cx + half - lowX) / tick - 1e-9),
                                      std::ceil((cy + half - lowY) / tick - 1e-9));
        const int decimals =
            std::clamp(static_cast<int>(std::ceil(-std::log10(tick) - 1e-9)), 0, 6);
        const QString format = QString("%.%1f").arg(decimals);
        for (QValueAxis* axis : {x, y}) {
            const double low = axis == x ? lowX : lowY;
            axis->setRange(low, low + steps * tick);
            axis->setTickCount(static_cast<int>(steps) + 1);
            axis->setLabelFormat(format);
        }
        if (!closeUp) {
            if (tolerance)
                attach(chart, ring(*tolerance, "tolerance", kColourTolerance), x, y);
            if (f_.settings.alarm)
                attach(chart, ring(*f_.settings.alarm, "alarm", kColourAlarm), x, y);
            auto* plumb = new QScatterSeries;
            plumb->setName("plumb");
            plumb->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            plumb->setMarkerSize(5);
            plumb->setColor(Qt::black);
            plumb->append(0, 0);
            attach(chart, plumb, x, y);
        }
        auto* path = new QLineSeries;
        path->setName("path");
        path->setPen(pen(kColourX, 0.8));
        for (const Bucket& b : r_.buckets)
            if (b.count)
                path->append(b.mean(0), b.mean(1));
        attach(chart, path, x, y);
        auto* mean = new QScatterSeries;
        mean->setName("mean lean");
        mean->setMarkerSize(9);
        mean->setColor(kColourMean);
        mean->setBorderColor(Qt::white);
        mean->append(r_.x.mean, r_.y.mean);
        attach(chart, mean, x, y);
        // A square plot area, whatever the widths of the labels.
        const double side = std::min(area.width() - 16, area.height() - 26);
        const QRectF plot(14, 8, side, side);
        drawChart(*p_, dpi_, chart, area, &plot);
    }

    // The x axis ends at twice the peak and a half, at least 5 Hz, and never past half the rate.
    // Examples: rate 50 Hz with peak 1.2 Hz gives 5 Hz; peak 4 Hz gives 10 Hz.
    void spectrumChart(double height) {
        const Spectrum& s = *f_.spectrum;
        const double peak = s.peakFrequency();
        const double top = std::min(s.rate / 2, std::max(5.0, 2.5 * peak));
        QChart* chart = newChart(
            QString("Spectrum of the unfiltered horizontal components: first natural frequency "
                    "%1 Hz")
                .arg(number(peak, 3)));
        auto* x = valueAxis(
            chart, Qt::AlignBottom,
            QString("frequency (Hz), resolution %1 Hz").arg(number(s.resolution, 4)), 0, top);
        // Set again because applyNiceNumbers may have widened the range.
        x->setRange(0, top);
        double highest = 0, lowest = 0;
        // Index 0 is left out here and in the lines below. Only the shown bins decide the log axis
        // range.
        for (std::size_t k = 1; k < s.frequency.size() && s.frequency[k] <= top; ++k) {
            highest = std::max({highest, s.power0[k], s.power2[k]});
            const double least = std::min(s.power0[k], s.power2[k]);
            if (least > 0 && (lowest == 0 || least < lowest))
                lowest = least;
        }
        // Down to the lowest bin shown, but no more than nine decades below the peak.
        const double floor = std::max({lowest / 2, highest * 1e-9, 1e-30});
        auto* y = new QLogValueAxis;
        y->setTitleText("power (g²/Hz)");
        y->setTitleFont(font(7.5));
        y->setLabelsFont(font(7));
        y->setLabelFormat("%.0e");
        y->setBase(10);
        y->setRange(floor, highest * 3);
        chart->addAxis(y, Qt::AlignLeft);
        const QString names[2] = {"c0 (about X^)", "c2 (about Y^)"};
        const QColor colours[2] = {kColourX, kColourY};
        for (int c = 0; c < 2; ++c) {
            auto* line = new QLineSeries;
            line->setName(names[c]);
            line->setPen(pen(colours[c], 0.9));
            const std::vector<double>& power = c == 0 ? s.power0 : s.power2;
            for (std::size_t k = 1; k < s.frequency.size() && s.frequency[k] <= top; ++k)
                line->append(s.frequency[k], std::max(power[k], floor));
            attach(chart, line, x, y);
        }
        // A vertical line at the peak spanning the whole y range, from the floor to three times
        // the highest power.
        auto* marker = new QLineSeries;
        marker->setName(QString("peak %1 Hz").arg(number(peak, 3)));
        marker->setPen(pen(kColourAlarm, 1.2, Qt::DashLine));
        marker->append(peak, floor);
        marker->append(peak, highest * 3);
        attach(chart, marker, x, y);
        drawChart(*p_, dpi_, chart, QRectF(kMargin, y_, kContentWidth, height));
        y_ += height + 2;
    }

    // back() needs at least one day; secondPage calls this only then. Days are counted from 0 and
    // drawn from 1, and the axis runs from 0.5 to the last day + 1.5, leaving half a day at each
    // end. There is one tick per day up to 15 days; for example, 40 days gives a tick every
    // ceil(40 / 15) = 3 days.
    void dailyMeans() {
        heading("Mean lean per day (24 hours from the start)");
        QChart* chart = newChart("Daily means: a trend shows as a drift from day to day, the "
                                 "sun's daily cycle does not");
        // Starts from 0, so the axis always includes zero tilt.
        double low = 0, high = 0;
        for (const DailyMean& d : r_.days)
            low = std::min({low, d.x, d.y}), high = std::max({high, d.x, d.y, d.total});
        const double pad = 0.08 * std::max(high - low, 1e-3);
        auto* x = valueAxis(chart, Qt::AlignBottom, "day", 0.5,
                            static_cast<double>(r_.days.back().day) + 1.5);
        x->setRange(0.5, static_cast<double>(r_.days.back().day) + 1.5);
        x->setTickType(QValueAxis::TicksDynamic);
        x->setTickAnchor(1);
        x->setTickInterval(std::max(1.0, std::ceil(static_cast<double>(r_.days.size()) / 15)));
        x->setLabelFormat("%d");
        auto* y = valueAxis(chart, Qt::AlignLeft, "degrees", low - pad, high + pad);
        const char* names[3] = {"X^", "Y^", "Total"};
        const QColor colours[3] = {kColourX, kColourY, kColourTotal};
        for (int i = 0; i < 3; ++i) {
            auto* line = new QLineSeries;
            line->setName(names[i]);
            line->setPen(pen(colours[i], 1.2));
            line->setPointsVisible(true);
            for (const DailyMean& d : r_.days)
                line->append(static_cast<double>(d.day) + 1, i == 0 ? d.x : i == 1 ? d.y : d.total);
            attach(chart, line, x, y);
        }
        drawChart(*p_, dpi_, chart, QRectF(kMargin, y_, kContentWidth, 62));
        y_ += 64;
    }

    // Two 88 mm wide top views sit side by side, 4 mm apart, each 12 mm taller than wide for its
    // legend. The spectrum gets 80 mm when no daily chart follows it.
    void secondPage() {
        heading("The lean seen from above");
        const double side = kContentWidth / 2 - 2;
        topView(QRectF(kMargin, y_, side, side + 12), false);
        topView(QRectF(kMargin + side + 4, y_, side, side + 12), true);
        y_ += side + 14;
        if (f_.spectrum) {
            heading("Natural frequency");
            spectrumChart(r_.days.empty() ? 80 : 62);
        } else if (!f_.spectrumNote.empty()) {
            heading("Natural frequency");
            text("No spectrum: " + QString::fromStdString(f_.spectrumNote) + ".", font(9));
        }
        if (!r_.days.empty())
            dailyMeans();
        notes();
    }

    // The spectrum paragraph is appended only when there is a spectrum, with its own segment
    // length, segment count and rate.
    void notes() {
        heading("How these figures are made");
        QString s =
            "X^ and Y^ are the lean about the view's two horizontal axes and Total the angle from "
            "the tower axis, in degrees, as the viewer shows them; φ = atan2(Y^, X^) is the "
            "direction of the mean lean on the top view, counter-clockwise from +X. With a "
            "height H, dx = H tan X^, dy = H tan Y^ and d = H tan Total. Standard deviations are "
            "of all readings (divided by their number). A gap is a step in time longer than 2 s "
            "(after which the viewer shows no number) and longer than 3 times the median "
            "spacing; a recording's clock counts its frames at the frame rate. The charts show "
            "the mean of each time slice and the range of the readings in it.";
        if (f_.spectrum)
            s += QString(" Spectrum: Welch's method on the unfiltered components c0 and c2 (the "
                         "filter keeps nothing above about 0.6 Hz), %1-sample Hann segments "
                         "overlapping by half, each with its mean removed, %2 averaged; the "
                         "largest peak of their sum from 0.1 Hz to half the frame rate (%3 "
                         "frames/s) is taken as the first natural frequency; a lasting shift of "
                         "it means a change in stiffness.")
                     .arg(f_.spectrum->segmentLength)
                     .arg(f_.spectrum->segments)
                     .arg(number(f_.spectrum->rate, 1));
        text(s, font(7.5), 0, QColor(60, 60, 60));
    }

    const ReportFigures& f_;
    const ReadingFigures& r_;
    TimeUnit unit_{};
    QPainter* p_ = nullptr;
    double dpi_ = 0;
    double y_ = 0;
};

// Only the path is lowercased, so suffix must be given in lowercase.
bool endsWith(const std::string& path, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (path.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i])
            return false;
    return true;
}

} // namespace

bool isReportPath(const std::string& path) {
    return endsWith(path, ".pdf") || endsWith(path, ".png");
}

ReportFile::ReportFile() = default;
ReportFile::~ReportFile() = default;

// Any path not ending in .png is written as a PDF. QSaveFile writes to a temporary file and
// replaces the target only on commit. write uses file_ without checking, so it needs a successful
// open first; after a failure file_ is reset.
bool ReportFile::open(const std::string& path, std::string& error) {
    path_ = path;
    png_ = endsWith(path, ".png");
    file_ = std::make_unique<QSaveFile>(QString::fromStdString(path));
    if (!file_->open(QIODevice::WriteOnly)) {
        error = path + ": " + file_->errorString().toStdString();
        file_.reset();
        return false;
    }
    return true;
}

// The Composer reads figures by reference for the whole of this call.
bool ReportFile::write(const ReportFigures& figures, std::string& error) {
    Composer composer(figures);
    bool drawn = true;
    if (png_) {
        const int width = static_cast<int>(std::lround(kPageWidth / 25.4 * kPngDpi));
        const int height = static_cast<int>(std::lround(kPageHeight / 25.4 * kPngDpi));
        // One image holds every page, stacked vertically, each page height pixels tall.
        QImage image(width, height * composer.pages(), QImage::Format_RGB32);
        // Example: 150 / 0.0254 = 5905.5, which rounds to 5906 dots per metre, so viewers read the
        // image as 150 dpi.
        const int dotsPerMetre = static_cast<int>(std::lround(kPngDpi / 0.0254));
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            for (int page = 0; page < composer.pages(); ++page) {
                // save and restore keep each page's translation from adding to the next one.
                painter.save();
                painter.translate(0, page * height);
                composer.drawPage(page, painter, kPngDpi);
                painter.restore();
                // A 2-pixel grey rule over the top edge of every page after the first marks where
                // the pages join, drawn after the page so its white fill does not cover it.
                if (page > 0)
                    painter.fillRect(0, page * height, width, 2, Qt::gray);
            }
        }
        drawn = image.save(file_.get(), "PNG");
    } else {
        // Zero margins put the page origin at the paper's corner, matching the Composer's
        // millimetres measured from the page edge.
        QPdfWriter pdf(file_.get());
        pdf.setResolution(kPdfDpi);
        pdf.setPageLayout(
            QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        pdf.setTitle("Tower lean report");
        pdf.setCreator("orvane report");
        QPainter painter;
        drawn = painter.begin(&pdf);
        if (drawn) {
            painter.setRenderHint(QPainter::Antialiasing);
            for (int page = 0; page < composer.pages(); ++page) {
                if (page > 0)
                    pdf.newPage();
                composer.drawPage(page, painter, kPdfDpi);
            }
            drawn = painter.end();
        }
    }
    // The file's own error is preferred over the drawing failure. cancelWriting discards the
    // temporary file, so any earlier file at the path is left as it was.
    if (!drawn || file_->error() != QFileDevice::NoError) {
        error = path_ + ": " +
                (file_->error() != QFileDevice::NoError ? file_->errorString().toStdString()
                                                        : std::string("could not draw the report"));
        file_->cancelWriting();
        file_.reset();
        return false;
    }
    // file_ is reset on every path out, so each successful open serves a single write.
    if (!file_->commit()) {
        error = path_ + ": " + file_->errorString().toStdString();
        file_.reset();
        return false;
    }
    file_.reset();
    return true;
}

} // namespace orvane::report
