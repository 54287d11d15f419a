// Files that rotate at 00:00 UTC, on a clock the test drives: no row and no byte is lost at the
// day's end, and only the last days are kept.
#include "app/async_file_writer.h"
#include "app/csv_sink.h"
#include "app/output_file.h"
#include "app/queued_sink.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::readFile;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// 2026-12-13 00:00:00 UTC.
constexpr double kMidnight = 1797120000.0;

std::string freshDir(const std::string& name) {
    const std::string dir = test_support::scratchDir() + name;
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(OutputFile, DaysAndDailyNames) {
    EXPECT_EQ(utcDay(kMidnight), "2026-12-13");
    EXPECT_EQ(utcDay(kMidnight - 0.001), "2026-12-12");
    EXPECT_EQ(utcDay(kMidnight + 86399.999), "2026-12-13");
    EXPECT_EQ(utcDay(0), "1970-01-01");
    EXPECT_EQ(utcDay(951782400), "2000-02-29");
    struct Case {
        const char* name;
        bool matches;
        const char* day;
    };
    const Case cases[] = {
        {"tower7-2026-12-13.csv", true, "2026-12-13"},
        {"tower7-2026-02-30.csv", false, ""}, // no such day
        {"tower7-2026-12-13.bin", false, ""},
        {"tower-2026-12-13.csv", false, ""},
        {"tower7-2026-12-13.csv.bak", false, ""},
        {"tower7-26-12-13.csv", false, ""},
        {"tower7-2026-12-1x.csv", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string day;
        EXPECT_EQ(dailyFileDay(c.name, "tower7", ".csv", day), c.matches);
        if (c.matches) {
            EXPECT_EQ(day, c.day);
        }
    }
}

TEST(OutputFile, KeepsTheLastDaysAndLeavesOtherFilesAlone) {
    const std::string dir = freshDir("keep");
    for (const char* name :
         {"t-2026-12-01.csv", "t-2026-12-10.csv", "t-2026-12-11.csv", "t-2026-12-12.csv",
          "t-2026-12-10.bin", "other-2026-12-01.csv", "t-notes.csv"})
        std::ofstream(dir + "/" + name) << "x\n";
    OutputFileSpec files;
    files.path = "t";
    files.directory = dir;
    files.extension = ".csv";
    files.keepDays = 3;
    OutputFile file;
    bool fresh = false;
    std::string error;
    ASSERT_TRUE(file.open(files, kMidnight + 10, fresh, error)) << error;
    EXPECT_TRUE(fresh);
    EXPECT_EQ(file.path(), dir + "/t-2026-12-13.csv");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Three days kept, the 13th (today) among them; the .bin and the others are not its files.
    EXPECT_EQ(left, (std::vector<std::string>{"other-2026-12-01.csv", "t-2026-12-10.bin",
                                              "t-2026-12-11.csv", "t-2026-12-12.csv",
                                              "t-2026-12-13.csv", "t-notes.csv"}));
}

ReadingEvent at(double unixTime, std::uint32_t sample) {
    ReadingEvent e;
    e.seconds = unixTime - kMidnight + 100;
    e.unixTime = unixTime;
    e.readings.sampleCount = sample;
    e.readings.angleX = -1.0f;
    e.readings.totalTilt = 1.0f;
    e.readings.state = ReadingState::Live;
    return e;
}

ReadingEvent state(double unixTime, ReadingState s) {
    ReadingEvent e;
    e.kind = ReadingEvent::Kind::State;
    e.unixTime = unixTime;
    e.state = s;
    return e;
}

std::unique_ptr<OutputFile> dailyCsv(const std::string& dir, double now) {
    OutputFileSpec files;
    files.path = "tower7";
    files.directory = dir;
    files.extension = ".csv";
    auto file = std::make_unique<OutputFile>();
    bool fresh = false;
    std::string error;
    EXPECT_TRUE(file->open(files, now, fresh, error)) << error;
    return file;
}

// The samples of a day's CSV, in order; its header once, at the top.
std::vector<unsigned long> samplesOf(const std::string& path) {
    const std::vector<std::string> lines = splitLines(readFile(path));
    std::vector<unsigned long> samples;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            EXPECT_EQ(lines[i], kCsvHeader) << path;
            continue;
        }
        EXPECT_NE(lines[i], kCsvHeader) << path;
        samples.push_back(std::stoul(lines[i].substr(lines[i].find(',') + 1)));
    }
    return samples;
}

// At 50 rows a second across the day's end, with the cable pulled a little later: the last row
// of a day and the first of the next are consecutive samples, and a restart goes on in the day's
// file under its one header.
TEST(CsvSink, RotatesAtMidnightWithoutLosingARow) {
    const std::string dir = freshDir("rotate");
    RunControl control;
    std::uint32_t sample = 1000;
    {
        QueuedSink queued(std::make_unique<CsvSink>(dailyCsv(dir, kMidnight - 5), true,
                                                    TowerGeometry{}, std::nullopt, control),
                          100000);
        for (int i = 0; i < 500; ++i)
            queued.push(at(kMidnight - 5 + i * 0.02, sample++));
        queued.push(state(kMidnight + 5, ReadingState::Lost));
        queued.push(state(kMidnight + 9, ReadingState::Settling));
        queued.push(state(kMidnight + 9.5, ReadingState::Live));
        for (int i = 0; i < 50; ++i)
            queued.push(at(kMidnight + 10 + i * 0.02, sample++));
        EXPECT_TRUE(queued.finish(10s));
    }
    {
        // Restarted the same day: appended to, without a second header.
        auto file = dailyCsv(dir, kMidnight + 20);
        QueuedSink queued(std::make_unique<CsvSink>(std::move(file), false, TowerGeometry{},
                                                    std::nullopt, control),
                          100);
        queued.push(at(kMidnight + 20, sample++));
        EXPECT_TRUE(queued.finish(10s));
    }
    EXPECT_TRUE(control.failures().empty());
    const auto before = samplesOf(dir + "/tower7-2026-12-12.csv");
    const auto after = samplesOf(dir + "/tower7-2026-12-13.csv");
    ASSERT_EQ(before.size(), 250u);
    ASSERT_EQ(after.size(), 250u + 50u + 1u);
    EXPECT_EQ(before.front(), 1000u);
    EXPECT_EQ(after.front(), before.back() + 1);
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(after[i], after[i - 1] + 1) << i;
}

// --every: one row per interval, none spanning the day's end's file boundary or an outage.
TEST(CsvSink, SummaryRowsCountEverySample) {
    const std::string dir = freshDir("every");
    RunControl control;
    {
        QueuedSink queued(std::make_unique<CsvSink>(dailyCsv(dir, kMidnight - 30), true,
                                                    TowerGeometry{}, 10.0, control),
                          100000);
        std::uint32_t sample = 1;
        for (int i = 0; i < 120; ++i)
            queued.push(at(kMidnight - 30 + i * 0.5, sample++));
        EXPECT_TRUE(queued.finish(10s));
    }
    std::size_t counted = 0;
    for (const char* day : {"2026-12-12", "2026-12-13"}) {
        const auto lines = splitLines(readFile(dir + "/tower7-" + day + ".csv"));
        ASSERT_EQ(lines.size(), 4u) << day; // the header and three intervals of 10 s
        EXPECT_EQ(lines[0], "time,count,x_mean,x_min,x_max,y_mean,y_min,y_max,total_mean,"
                            "total_min,total_max");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(",1.0000,1.0000,1.0000,0.0000,0.0000,0.0000,1.0000,"),
                      std::string::npos)
                << lines[i];
            counted += std::stoul(lines[i].substr(lines[i].find(',') + 1));
        }
    }
    EXPECT_EQ(counted, 120u);
}

// The recording: what was appended on a day is in that day's file, and the days together hold
// every byte in order.
TEST(AsyncFileWriter, RotatesTheRecordingByTheDayItWasAppendedOn) {
    const std::string dir = freshDir("recording");
    double now = kMidnight - 1;
    AsyncFileWriter file;
    file.clock = [&now] { return now; };
    OutputFileSpec files;
    files.path = "tower7";
    files.directory = dir;
    files.extension = ".bin";
    std::string error;
    ASSERT_TRUE(file.open(files, error)) << error;
    std::string all;
    for (int i = 0; i < 200; ++i) {
        now = kMidnight - 1 + i * 0.01;
        const std::string frame = ":frame" + std::to_string(i) + ";";
        file.append(frame.data(), frame.size());
        all += frame;
    }
    EXPECT_TRUE(file.close()) << file.error();
    const std::string first = readFile(dir + "/tower7-2026-12-12.bin");
    const std::string second = readFile(dir + "/tower7-2026-12-13.bin");
    EXPECT_EQ(first + second, all);
    EXPECT_EQ(first.substr(first.size() - 9), ":frame99;");
    EXPECT_EQ(second.substr(0, 10), ":frame100;");
}

} // namespace
} // namespace orvane
