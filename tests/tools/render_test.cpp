// Runs `orvane render` as a user would and reads the PNG back with libpng.

#include "render/scene_renderer.h"
#include "sensor/tilt_readout.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;      // as stored in the file
    std::vector<std::uint8_t> rgb; // top line first
};

std::optional<Picture> readPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.format = image.format;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        return std::nullopt;
    return picture;
}

// The frame a renderer makes with the same calls, as RGB bytes with the top line first.
std::vector<std::uint8_t> expectedRgb(std::int32_t width, std::int32_t height,
                                      const ViewPreset& preset, const ViewMarker* live,
                                      const ViewMarker* mark) {
    SceneRenderer renderer;
    renderer.resize(width, height);
    renderer.applyPreset(preset);
    if (live != nullptr)
        renderer.setMarker(live->x, live->y, live->colour, true);
    if (mark != nullptr)
        renderer.setMarker(mark->x, mark->y, mark->colour, false);
    const std::uint32_t* frame = renderer.frameBits();
    std::vector<std::uint8_t> rgb;
    for (std::int32_t line = height - 1; line >= 0; --line) {
        for (std::int32_t column = 0; column < width; ++column) {
            const std::uint32_t pixel = frame[static_cast<std::size_t>(line) * width + column];
            rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
            rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
            rgb.push_back(static_cast<std::uint8_t>(pixel));
        }
    }
    return rgb;
}

class RenderCommand : public testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("orvane-render-" + std::to_string(seed()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolRun run(const std::vector<std::string>& args) const {
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "literal" + std::string&&.
        std::string command = quoted(ORVANE_TOOL);
        command += " render";
        for (const std::string& a : args)
            command.append(" ").append(quoted(a));
        command.append(" >").append(quoted((dir_ / "stdout").string()));
        command.append(" 2>").append(quoted((dir_ / "stderr").string()));
        const int raw = std::system(command.c_str());
        ToolRun result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stdout"),
                       slurp(dir_ / "stderr")};
        fs::remove(dir_ / "stdout");
        fs::remove(dir_ / "stderr");
        return result;
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
};

struct Drawing {
    const char* name;
    std::vector<std::string> args; // without -o
    std::int32_t width, height;
    const ViewPreset* preset;
    std::optional<ViewMarker> live;
    std::optional<ViewMarker> mark;
};

TEST_F(RenderCommand, WritesTheFrameAsRgbPngTopLineFirst) {
    const Drawing drawings[] = {
        {"wide without markers: the live marker keeps its black centre",
         {"--size", "300x300", "--view", "wide"},
         300,
         300,
         &kWideView,
         std::nullopt,
         std::nullopt},
        {"close, default live colour, mark",
         {"--size", "467x475", "--view", "close", "--live", "0.03,0.02", "--mark", "-0.04,-0.05"},
         467,
         475,
         &kCloseView,
         ViewMarker{0.03f, 0.02f, 0x10D010},
         ViewMarker{-0.04f, -0.05f, kMarkColour}},
        {"wide, options in another order, colour given, not square",
         {"--live", "-0.5,+0.25,E0FF40", "--view", "wide", "--mark", "0.6,-0.1", "--size", "81x47"},
         81,
         47,
         &kWideView,
         ViewMarker{-0.5f, 0.25f, 0xE0FF40},
         ViewMarker{0.6f, -0.1f, kMarkColour}},
        {"lower-case colour, exponent",
         {"--size", "64x40", "--view", "close", "--live", "5e-2,-2.5e-2,abcdef"},
         64,
         40,
         &kCloseView,
         ViewMarker{0.05f, -0.025f, 0xABCDEF},
         std::nullopt},
        {"largest side",
         {"--size", "16384x2", "--view", "wide"},
         16384,
         2,
         &kWideView,
         std::nullopt,
         std::nullopt},
        {"one pixel",
         {"--size", "1x1", "--view", "close", "--live", "0,0"},
         1,
         1,
         &kCloseView,
         ViewMarker{0.0f, 0.0f, 0x10D010},
         std::nullopt},
    };
    for (const Drawing& d : drawings) {
        SCOPED_TRACE(d.name);
        const fs::path file = dir_ / "view.png";
        std::vector<std::string> args = d.args;
        args.insert(args.end(), {"-o", file.string()});
        const ToolRun result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::optional<Picture> picture = readPng(file);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->format, static_cast<std::uint32_t>(PNG_FORMAT_RGB)); // 8-bit RGB
        EXPECT_EQ(picture->width, static_cast<std::uint32_t>(d.width));
        EXPECT_EQ(picture->height, static_cast<std::uint32_t>(d.height));
        EXPECT_TRUE(picture->rgb == expectedRgb(d.width, d.height, *d.preset,
                                                d.live ? &*d.live : nullptr,
                                                d.mark ? &*d.mark : nullptr));
        EXPECT_EQ(entries(), std::vector<std::string>{"view.png"}); // no temporary left over
        fs::remove(file);
    }
}

TEST_F(RenderCommand, PicturesShowMarkersWhereTheyBelong) {
    // Independent of the renderer: in a 300 x 300 wide view one g is 142.975 pixels, so a live
    // marker at (0.5, 0.5) is centred 71 pixels right of and above the centre (150, 150 from
    // the bottom left), i.e. column 221 and PNG line 299 - 221 = 78.
    const fs::path file = dir_ / "v.png";
    ASSERT_EQ(run({"--size", "300x300", "--view", "wide", "--live", "0.5,0.5", "--mark",
                   "-0.5,-0.5", "-o", file.string()})
                  .status,
              0);
    const std::optional<Picture> picture = readPng(file);
    ASSERT_TRUE(picture);
    auto rgbAt = [&](int column, int line) {
        const std::uint8_t* p = &picture->rgb[(static_cast<std::size_t>(line) * 300 + column) * 3];
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    };
    EXPECT_EQ(rgbAt(221, 78), 0x10D010u);
    EXPECT_EQ(rgbAt(221 + 13, 78), 0u); // the black rim of the live marker
    // The mark at (-0.5, -0.5): column and row 150 - 71.49 -> 79, PNG line 299 - 79 = 220.
    EXPECT_EQ(rgbAt(79, 220), kMarkColour);
    EXPECT_EQ(rgbAt(79 + 12, 220), 0u);
    EXPECT_EQ(rgbAt(0, 0), 0u); // outside the disc
}

TEST_F(RenderCommand, ReplacesAnExistingFile) {
    const fs::path file = dir_ / "view.png";
    std::ofstream(file) << "not a picture";
    ASSERT_EQ(run({"--size", "20x10", "--view", "wide", "-o", file.string()}).status, 0);
    const std::optional<Picture> picture = readPng(file);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 20u);
}

TEST_F(RenderCommand, BadArgumentsGiveUsage) {
    struct UsageCase {
        std::vector<std::string> args;
        bool withOutput; // append -o FILE
    };
    const UsageCase cases[] = {
        {{}, false},
        {{"--size", "0x300", "--view", "wide"}, true},
        {{"--size", "300x0", "--view", "wide"}, true},
        {{"--size", "-5x300", "--view", "wide"}, true},
        {{"--size", "300x-5", "--view", "wide"}, true},
        {{"--size", "16385x10", "--view", "wide"}, true},
        {{"--size", "10x16385", "--view", "wide"}, true},
        {{"--size", "99999999999x10", "--view", "wide"}, true},
        {{"--size", "abcx10", "--view", "wide"}, true},
        {{"--size", "10x", "--view", "wide"}, true},
        {{"--size", "x10", "--view", "wide"}, true},
        {{"--size", "300", "--view", "wide"}, true},
        {{"--size", "1.5x3", "--view", "wide"}, true},
        {{"--size", "+3x3", "--view", "wide"}, true},
        {{"--size", "3x3x3", "--view", "wide"}, true},
        {{"--size", "", "--view", "wide"}, true},
        {{"--size", "300x300", "--view", "medium"}, true},
        {{"--size", "300x300", "--view", "WIDE"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", ",0.1"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "a,b"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2x"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "nan,0"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0,inf"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2,12345"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2,1234567"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2,GGGGGG"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2,0x1234"}, true},
        {{"--size", "300x300", "--view", "wide", "--live", "0.1,0.2,10D010,5"}, true},
        {{"--size", "300x300", "--view", "wide", "--mark", "0.1"}, true},
        {{"--size", "300x300", "--view", "wide", "--mark", "0.1,0.2,0000FF"}, true},
        {{"--size", "300x300", "--view", "wide"}, false},               // no -o
        {{"--view", "wide"}, true},                                     // no --size
        {{"--size", "300x300"}, true},                                  // no --view
        {{"--size", "300x300", "--view", "wide", "--zoom", "2"}, true}, // unknown option
        {{"--size", "300x300", "--view", "wide", "extra"}, true},       // stray argument
        {{"--size", "300x300", "--view", "wide", "-o"}, false},         // missing value
        {{"--size", "300x300", "--view", "wide", "--ring", "0"}, true},
        {{"--size", "300x300", "--view", "wide", "--ring", "-5"}, true},
        {{"--size", "300x300", "--view", "wide", "--ring", "90.5"}, true},
        {{"--size", "300x300", "--view", "wide", "--ring", "nan"}, true},
        {{"--size", "300x300", "--view", "wide", "--ring", "1deg"}, true},
        {{"--size", "300x300", "--view", "wide", "--trail", ""}, true},
        {{"--size", "300x300", "--view", "wide", "--trail", "a.csv", "--trail-seconds", "0"}, true},
        {{"--size", "300x300", "--view", "wide", "--trail", "a.csv", "--trail-seconds", "3601"},
         true},
        {{"--size", "300x300", "--view", "wide", "--trail-seconds", "5"}, true}, // no --trail
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.withOutput)
            args.insert(args.end(), {"-o", (dir_ / "view.png").string()});
        std::string shown;
        for (const std::string& a : args)
            shown += " '" + a + "'";
        const ToolRun result = run(args);
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_NE(result.err.find("usage: orvane render --size WxH --view wide|close"),
                  std::string::npos)
            << shown << "\n"
            << result.err;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_TRUE(entries().empty()) << shown;
    }
}

TEST_F(RenderCommand, UnwritableOutputIsOneLineAndLeavesNothing) {
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "plain") << "x";
    struct Case {
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {dir_ / "missing" / "view.png", "No such file or directory"},
        {dir_ / "plain" / "view.png", "Not a directory"},
        {dir_ / "sub", "Is a directory"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run({"--size", "40x30", "--view", "close", "-o", c.file.string()});
        EXPECT_EQ(result.status, 2) << c.file;
        EXPECT_EQ(result.err,
                  "orvane render: cannot write " + c.file.string() + ": " + c.reason + "\n");
        std::vector<std::string> names = entries();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"plain", "sub"})) << c.file;
        EXPECT_TRUE(fs::is_empty(dir_ / "sub")) << c.file;
    }
}

// A log as orvane monitor writes it, with a column after the ones known today: a lean along X^
// from `from` to `to` degrees (Y^ 0) at 50 rows a second, starting at `start` seconds.
std::string leanLog(double from, double to, int rows, double start = 0.0) {
    std::string text = "time,sample,x,y,total,view,marker,dx_mm\n";
    for (int i = 0; i < rows; ++i) {
        const double x = from + (to - from) * i / (rows - 1);
        char line[128];
        std::snprintf(line, sizeof line, "%.3f,%d,%.4f,0.0000,%.4f,wide,yellow,0.0\n",
                      start + i * 0.02, 60 + i, x, std::fabs(x));
        text += line;
    }
    return text;
}

// How much of the trail's violet a PNG pixel shows: blue over green, 0 for a grey.
double violet(std::uint32_t rgb) {
    return (static_cast<double>(rgb & 0xFF) - static_cast<double>((rgb >> 8) & 0xFF)) /
           (static_cast<double>(kTrailColour & 0xFF) - ((kTrailColour >> 8) & 0xFF));
}

// --ring and --trail draw what the viewer draws for --tolerance and --trail: the renderer's
// ring at the tilt, and its trail through the markers the logged readouts put on the view.
TEST_F(RenderCommand, RingAndTrailAsTheViewerDrawsThem) {
    const fs::path log = dir_ / "lean.csv";
    std::ofstream(log) << leanLog(-30.0, 30.0, 101); // 2 s along X^
    const fs::path file = dir_ / "v.png";
    const ToolRun result = run({"--size", "300x300", "--view", "wide", "--ring", "30", "--trail",
                                log.string(), "-o", file.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::optional<Picture> picture = readPng(file);
    ASSERT_TRUE(picture);
    auto rgbAt = [&](int column, int line) {
        const std::uint8_t* p = &picture->rgb[(static_cast<std::size_t>(line) * 300 + column) * 3];
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    };
    // In a 300 x 300 wide view one view unit is 142.975 pixels and the centre is at 150.5 from
    // the bottom left. A ring at 30 degrees has the radius sin 30 = 0.5: 71.5 pixels. Straight
    // up it is in row 222, PNG line 299 - 222 = 77.
    EXPECT_EQ(rgbAt(150, 77), kToleranceColour);
    EXPECT_EQ(rgbAt(150, 220), kToleranceColour); // straight down: row 79
    EXPECT_NE(rgbAt(150, 77 + 4), kToleranceColour);
    EXPECT_NE(rgbAt(150, 77 - 4), kToleranceColour);
    // X^ = x with Y^ = 0 puts the marker at sin x on the X axis: from column 79 to 221 on line
    // 149, the newest end in full colour, the oldest faintest.
    EXPECT_GT(violet(rgbAt(219, 149)), 0.95);
    EXPECT_GT(violet(rgbAt(120, 149)), 0.35); // (the live marker covers the centre)
    EXPECT_LT(violet(rgbAt(120, 149)), 0.6);
    EXPECT_GT(violet(rgbAt(83, 149)), 0.15);
    EXPECT_LT(violet(rgbAt(83, 149)), 0.3);
    EXPECT_EQ(violet(rgbAt(150, 140)), 0.0);
    EXPECT_EQ(violet(rgbAt(60, 149)), 0.0);

    // Pixel for pixel the renderer's own drawing of the same.
    SceneRenderer renderer;
    renderer.resize(300, 300);
    renderer.applyPreset(kWideView);
    renderer.setToleranceRing(markerRadiusForTilt(30.0));
    ASSERT_TRUE(renderer.keepTrail(2.0));
    for (int i = 0; i < 101; ++i) {
        float x = 0, y = 0;
        ASSERT_TRUE(markerForReadouts(-30.0 + 60.0 * i / 100, 0.0, x, y));
        renderer.extendTrail(x, y, 0.0, i * 0.02);
    }
    const std::uint32_t* frame = renderer.frameBits();
    int differ = 0;
    for (int line = 0; line < 300; ++line)
        for (int column = 0; column < 300; ++column)
            differ +=
                rgbAt(column, line) != frame[static_cast<std::size_t>(299 - line) * 300 + column];
    EXPECT_EQ(differ, 0);
}

// --trail-seconds keeps the last part of a longer log; a gap in the log breaks the path.
TEST_F(RenderCommand, TrailSecondsAndGaps) {
    const fs::path log = dir_ / "lean.csv";
    // 0 to 4 s from -30 to 0 degrees, then after a 2 s gap 2 s from 10 to 30.
    std::ofstream(log) << leanLog(-30.0, 0.0, 201) +
                              leanLog(10.0, 30.0, 101, 6.0)
                                  .substr(std::string("time,sample,x,y,total,"
                                                      "view,marker,dx_mm\n")
                                              .size());
    const fs::path file = dir_ / "v.png";
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "last 3 s" : "whole log");
        std::vector<std::string> args = {"--size",  "300x300",    "--view", "wide",
                                         "--trail", log.string(), "-o",     file.string()};
        if (limited)
            args.insert(args.end(), {"--trail-seconds", "3"});
        ASSERT_EQ(run(args).status, 0);
        const std::optional<Picture> picture = readPng(file);
        ASSERT_TRUE(picture);
        auto violetAt = [&](int column) {
            const std::uint8_t* p = &picture->rgb[(149u * 300 + column) * 3];
            return violet((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
        };
        // sin 30 = 0.5 and sin 10 = 0.174: columns 79 and 175; the gap lies between 150 and 175.
        EXPECT_EQ(violetAt(85) > 0.0, !limited) << "the oldest part";
        EXPECT_EQ(violetAt(165), 0.0) << "no line across the gap";
        EXPECT_GT(violetAt(200), 0.7); // a second old
    }
}

TEST_F(RenderCommand, ALogItCannotReadIsOneLineAndNoPicture) {
    const fs::path bad = dir_ / "bad.csv";
    std::ofstream(bad) << "time,sample,x,y\n1.0,60,0.1,0.2\n1.02,61,zero,0.2\n";
    const fs::path steep = dir_ / "steep.csv";
    std::ofstream(steep) << "time,sample,x,y\n1.0,60,95,0.2\n";
    const fs::path noHeader = dir_ / "none.csv";
    std::ofstream(noHeader) << "1.0,60,0.1,0.2\n";
    struct Case {
        fs::path log;
        std::string error;
    };
    const Case cases[] = {
        {dir_ / "missing.csv", (dir_ / "missing.csv").string() + ": cannot be opened"},
        {bad, bad.string() + ": line 3: expected numbers in the columns time, x and y"},
        {steep, steep.string() + ": x and y must lie between -90 and 90 degrees"},
        {noHeader,
         noHeader.string() + ": line 1: expected a header naming the columns time, x and y"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run({"--size", "40x30", "--view", "close", "--trail", c.log.string(),
                                    "-o", (dir_ / "v.png").string()});
        EXPECT_EQ(result.status, 1) << c.log;
        EXPECT_EQ(result.err, "orvane render: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(dir_ / "v.png"));
    }
}

TEST_F(RenderCommand, HelpGoesToStandardOutput) {
    const ToolRun result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: orvane render", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace orvane
