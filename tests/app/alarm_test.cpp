// The alarm and the interval summaries on a clock the test drives: the events' own times.
#include "app/alarm.h"
#include "app/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// One step of a run: a live reading of `total` degrees at `t`, or a change of state.
struct Step {
    double t;
    double total; // a reading when state is Live
    ReadingState state = ReadingState::Live;
    bool stateChange = false;
};

Step live(double t, double total) {
    return {t, total};
}
Step becomes(double t, ReadingState s) {
    return {t, 0, s, true};
}

// The alarm's value after each step, as a string of 0 and 1.
std::string run(const AlarmLevels& levels, const std::vector<Step>& steps) {
    Alarm alarm(levels);
    std::string trace;
    for (const Step& s : steps) {
        if (s.stateChange)
            alarm.state(s.state);
        else
            alarm.reading(s.t, s.total);
        trace += alarm.active() ? '1' : '0';
    }
    return trace;
}

TEST(Alarm, HoldsThroughLiveReadingsOnlyAndStartsAgainAfterAnOutage) {
    AlarmLevels levels;
    levels.raiseAbove = 0.5;
    levels.clearBelow = 0.25;
    using S = ReadingState;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* trace;
        double hold = 60;
    };
    const Case cases[] = {
        {"raised after the hold of continuous readings above",
         {live(0, 0.6), live(30, 0.6), live(59.9, 0.6), live(60, 0.6)},
         "0001"},
        {"a reading below starts the hold again",
         {live(0, 0.6), live(50, 0.4), live(60, 0.6), live(110, 0.6), live(120, 0.6)},
         "00001"},
        {"no hold: raised at the first reading above, cleared only below CLEAR",
         {live(0, 0.49), live(1, 0.51), live(2, 0.3), live(3, 0.26), live(4, 0.24)},
         "01110",
         0},
        // The fault the rule mends: one reading above before a ten-minute outage and one after
        // it would page someone at once.
        {"a ten-minute outage between two readings above does not count as held",
         {live(0, 0.6), becomes(1, S::Lost), becomes(600, S::Settling), becomes(601, S::Live),
          live(602, 0.6), live(661, 0.6), live(662, 0.6)},
         "0000001"},
        {"a stale sensor neither raises nor clears",
         {live(0, 0.6), live(60, 0.6), becomes(61, S::Stale), becomes(700, S::Live),
          live(701, 0.1)},
         "01110"},
        {"the hold starts again after a stale stretch",
         {live(0, 0.6), live(50, 0.6), becomes(51, S::Stale), becomes(52, S::Live), live(53, 0.6),
          live(70, 0.6), live(113, 0.6)},
         "0000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        levels.hold = c.hold;
        EXPECT_EQ(run(levels, c.steps), c.trace);
    }
}

TEST(Alarm, OptionsAndLevels) {
    struct Case {
        const char* text;
        bool good;
        AlarmOptions::Kind kind;
        double threshold, clear;
    };
    using K = AlarmOptions::Kind;
    const Case cases[] = {
        {"0.5", true, K::Degrees, 0.5, 0.25},      {"0.5:0.4", true, K::Degrees, 0.5, 0.4},
        {"120mm", true, K::Millimetres, 120, 108}, {"120mm:100mm", true, K::Millimetres, 120, 100},
        {"tolerance", true, K::Tolerance, 0, 0},   {"x", false, K::Degrees, 0, 0},
        {"2:3", false, K::Degrees, 0, 0},          {"180", false, K::Degrees, 0, 0},
        {"-1", false, K::Degrees, 0, 0},           {"120mm:130mm", false, K::Degrees, 0, 0},
        {"120mm:100", false, K::Degrees, 0, 0},    {"0mm", false, K::Degrees, 0, 0},
        {"120cm", false, K::Degrees, 0, 0},        {"tolerance:1", false, K::Degrees, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AlarmOptions a;
        std::string error;
        ASSERT_EQ(parseAlarm(c.text, a, error), c.good) << error;
        if (!c.good) {
            EXPECT_EQ(error.rfind(std::string("--alarm ") + c.text, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_DOUBLE_EQ(a.threshold, c.threshold);
        EXPECT_DOUBLE_EQ(a.clear, c.clear);
    }

    // A displacement becomes the total tilt at which d reaches it at the sensor's height.
    TowerGeometry geometry;
    AlarmOptions mm;
    std::string error;
    ASSERT_TRUE(parseAlarm("120mm:100mm", mm, error));
    AlarmLevels levels;
    EXPECT_FALSE(alarmLevels(mm, geometry, levels, error)); // no height
    geometry.height = 60;
    ASSERT_TRUE(alarmLevels(mm, geometry, levels, error));
    EXPECT_NEAR(levels.raiseAbove, 0.1145914, 1e-7); // atan(120 mm / 60 m)
    EXPECT_NEAR(levels.clearBelow, 0.0954929, 1e-7); // atan(100 mm / 60 m)
    AlarmOptions tolerance;
    ASSERT_TRUE(parseAlarm("tolerance", tolerance, error));
    EXPECT_FALSE(alarmLevels(tolerance, geometry, levels, error)); // no tolerance
    geometry.tolerance = Tolerance{Tolerance::Kind::Fraction, 400};
    ASSERT_TRUE(alarmLevels(tolerance, geometry, levels, error));
    EXPECT_NEAR(displacementAt(60, levels.raiseAbove), 150.0, 1e-9);
    EXPECT_NEAR(displacementAt(60, levels.clearBelow), 135.0, 1e-9);
}

TowerReadings reading(float x) {
    TowerReadings r;
    r.angleX = -x; // X^ is the negated angle
    r.totalTilt = x < 0 ? -x : x;
    r.state = ReadingState::Live;
    return r;
}

// Intervals start at their first row; an outage ends the one under way, so none spans it.
TEST(Summary, IntervalsSkipOutages) {
    Summary summary(10, TowerGeometry{});
    std::vector<Aggregate> sent;
    const auto add = [&](double t, float x) {
        if (const auto closed = summary.add(t, 1e9 + t, reading(x)))
            sent.push_back(*closed);
    };
    add(0, 1);
    add(5, 3);
    add(10, 2); // closes [0, 10): two rows
    add(12, 4);
    if (const auto closed = summary.flush()) // an outage
        sent.push_back(*closed);
    add(600, 5);
    add(601, 7);
    if (const auto closed = summary.flush()) // the end
        sent.push_back(*closed);
    EXPECT_FALSE(summary.flush());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].count, 2u);
    EXPECT_DOUBLE_EQ(sent[0].mean(0), 2.0);
    EXPECT_DOUBLE_EQ(sent[0].min[0], 1.0);
    EXPECT_DOUBLE_EQ(sent[0].max[0], 3.0);
    EXPECT_EQ(sent[1].count, 2u);
    EXPECT_DOUBLE_EQ(sent[1].startedAt, 10);
    EXPECT_DOUBLE_EQ(sent[1].mean(0), 3.0);
    EXPECT_EQ(sent[2].count, 2u);
    EXPECT_DOUBLE_EQ(sent[2].startedAt, 600);
    EXPECT_DOUBLE_EQ(sent[2].startedUnix, 1e9 + 600);
    EXPECT_DOUBLE_EQ(sent[2].mean(0), 6.0);
}

} // namespace
} // namespace orvane
