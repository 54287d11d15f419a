// `orvane render`: draws the view as the dialog shows it and saves it as a PNG, for reports,
// tests and the README.

#include "app/csv_log_reader.h"
#include "render/scene_renderer.h"
#include "sensor/tilt_readout.h"
#include "sensor/tower_geometry.h"
#include "tools/png_file.h"
#include "tools/subcommand.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {
namespace {

// Printed to stdout for --help and again to stderr after every usage error.
constexpr const char* kUsage = "usage: orvane render --size WxH --view wide|close "
                               "[--live X,Y[,RRGGBB]] [--mark X,Y] [--ring DEG]\n"
                               "                     [--trail FILE.csv [--trail-seconds S]] "
                               "-o FILE.png\n";

// Matches the 16384 that the help and the --size error quote.
constexpr std::int32_t kMaxSide = 16384;
constexpr std::uint32_t kDefaultLiveColour = 0x10D010;

// Writes the usage line and then the option list to stdout; runRender then returns kExitOk.
void printHelp() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\nDraws the tilt view of the viewer's picture and writes it as an 8-bit RGB PNG.\n"
        "  --size WxH           picture size in pixels, each side 1 to 16384\n"
        "  --view wide|close    zoom preset\n"
        "  --live X,Y[,RRGGBB]  live marker in g, colour in hex (default 10D010, green);\n"
        "                       without it the marker is black at the centre\n"
        "  --mark X,Y           pinned mark in g, drawn blue\n"
        "  --ring DEG           a ring at that total tilt (above 0, at most 90), drawn\n"
        "                       as the viewer draws its --tolerance\n"
        "  --trail FILE.csv     the path of a log that orvane monitor or the viewer's --log\n"
        "                       wrote (its time, x and y columns), drawn as the viewer\n"
        "                       draws its --trail, fading toward its start\n"
        "  --trail-seconds S    only the last S seconds of the log (above 0, at most\n"
        "                       3600; default its whole span, at most 3600)\n"
        "  -o FILE.png          output file\n",
        stdout);
}

// Returns kExitUsage so that callers can write `return usageError(...)`.
int usageError(const std::string& message) {
    std::fprintf(stderr, "orvane render: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// A side of the picture: decimal digits only, 1 to kMaxSide.
std::optional<std::int32_t> parseSide(std::string_view text) {
    std::int32_t value = 0;
    // from_chars takes no '+' or spaces, so "+5" and " 5" fail. A trailing "px" fails the end
    // check, and overflow fails on error. For example, "640" gives 640, while "0" and "20000" are
    // out of range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size() || value < 1 || value > kMaxSide)
        return std::nullopt;
    return value;
}

std::optional<float> parseCoordinate(std::string_view text) {
    // from_chars for float takes no leading '+', so one is removed: "+0.5" gives 0.5, and "++1"
    // still fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // isfinite rejects "inf" and "nan", which from_chars accepts.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseColour(std::string_view text) {
    if (text.size() != 6)
        return std::nullopt;
    // The check that all six characters are hex digits is what makes the unchecked from_chars
    // below safe to ignore. Six digits also always fit: "FF8000" gives 0xFF8000.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// Empty pieces are kept: n commas give n + 1 parts, so "1,,2" gives {"1", "", "2"} and "" gives
// {""}.
std::vector<std::string_view> splitCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

// X,Y and, when a colour is allowed, an optional ,RRGGBB.
std::optional<ViewMarker> parseMarker(std::string_view text, bool colourAllowed,
                                      std::uint32_t colour) {
    const std::vector<std::string_view> parts = splitCommas(text);
    // Three parts are accepted only where a colour is allowed, so "--mark 0.1,0.2,FF0000" is
    // refused; without a third part the given default colour stays.
    if (parts.size() != 2 && !(colourAllowed && parts.size() == 3))
        return std::nullopt;
    const std::optional<float> x = parseCoordinate(parts[0]);
    const std::optional<float> y = parseCoordinate(parts[1]);
    if (!x || !y)
        return std::nullopt;
    if (parts.size() == 3) {
        const std::optional<std::uint32_t> given = parseColour(parts[2]);
        if (!given)
            return std::nullopt;
        colour = *given;
    }
    return ViewMarker{*x, *y, colour};
}

// Feeds the log's path into the renderer's trail. False with one line in `error`.
bool drawTrail(SceneRenderer& renderer, const std::string& path, std::optional<double> seconds,
               std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be opened";
        return false;
    }
    struct Point {
        double seconds;
        float x, y;
    };
    // Only what the longest trail can show is kept, so a log of days needs no more memory.
    std::deque<Point> points;
    // Starts at minus infinity, so the first kept row always becomes the newest.
    double newest = -std::numeric_limits<double>::infinity();
    std::string reason;
    bool outOfRange = false;
    const bool read = readCsvLog(
        in,
        [&](const LoggedReading& row) {
            Point p{row.seconds, 0, 0};
            // An out-of-range row sets a flag and is skipped. Reading goes on, but the whole trail
            // is refused afterwards.
            if (!markerForReadouts(row.x, row.y, p.x, p.y)) {
                outOfRange = true;
                return;
            }
            points.push_back(p);
            newest = std::max(newest, p.seconds);
            // Only the front is trimmed, so rows out of time order can stay until the front passes
            // them. With a 3600 s limit, a row at 5000 s drops every leading row before 1400 s.
            // The deque is never empty here, because a point was just pushed.
            while (points.front().seconds < newest - kMaxTrailSeconds)
                points.pop_front();
        },
        reason);
    if (!read || outOfRange) {
        // A failed read reports the reader's reason and takes precedence over an out-of-range row.
        error = path + ": " + (read ? "x and y must lie between -90 and 90 degrees" : reason);
        return false;
    }
    // The whole log by default: its span, within what a trail can be.
    double span = 0;
    if (!points.empty()) {
        // minmax_element rather than front and back, because the log's rows need not be in time
        // order.
        const auto [first, last] =
            std::minmax_element(points.begin(), points.end(), [](const Point& a, const Point& b) {
                return a.seconds < b.seconds;
            });
        span = last->seconds - first->seconds;
    }
    // A one-row or zero-span log still gets 0.02 s, and a 5000 s log is cut to kMaxTrailSeconds. A
    // given --trail-seconds is used as is, since runRender has already range-checked it.
    const double length = seconds ? *seconds : std::clamp(span, 0.02, kMaxTrailSeconds);
    // keepTrail must come before extendTrail; false means it could not reserve the trail.
    if (!renderer.keepTrail(length)) {
        error = "not enough memory for the trail";
        return false;
    }
    for (const Point& p : points)
        renderer.extendTrail(p.x, p.y, 0.0, p.seconds);
    return true;
}

// Options are taken as option-value pairs, and a repeated option replaces the earlier one. The
// required options are checked after the loop. Drawing then follows a fixed order: preset, ring,
// trail, live marker, pinned mark, then the PNG.
int runRender(std::span<char* const> args) {
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> height;
    const ViewPreset* preset = nullptr;
    std::optional<ViewMarker> live;
    std::optional<ViewMarker> mark;
    std::optional<std::string> output;
    std::optional<double> ring;
    std::optional<std::string> trail;
    std::optional<double> trailSeconds;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view option = args[i];
        if (option == "--help" || option == "-h") {
            printHelp();
            return kExitOk;
        }
        // Every option takes a value, so an unknown word is reported before a missing value.
        if (option != "--size" && option != "--view" && option != "--live" && option != "--mark" &&
            option != "--ring" && option != "--trail" && option != "--trail-seconds" &&
            option != "-o")
            return usageError("unknown argument '" + std::string(option) + "'");
        if (i + 1 == args.size())
            return usageError(std::string(option) + " needs a value");
        const std::string_view value = args[++i];
        if (option == "--size") {
            // Splits at the first lowercase 'x': "640x480" works, "640X480" fails, and "1x2x3"
            // fails because "2x3" is no side.
            const std::size_t x = value.find('x');
            width = x == std::string_view::npos ? std::nullopt : parseSide(value.substr(0, x));
            height = x == std::string_view::npos ? std::nullopt : parseSide(value.substr(x + 1));
            if (!width || !height)
                return usageError("size must be WxH, each side 1 to 16384, not '" +
                                  std::string(value) + "'");
        } else if (option == "--view") {
            if (value == "wide")
                preset = &kWideView;
            else if (value == "close")
                preset = &kCloseView;
            else
                return usageError("view must be wide or close, not '" + std::string(value) + "'");
        } else if (option == "--live") {
            live = parseMarker(value, true, kDefaultLiveColour);
            if (!live)
                return usageError("live marker must be X,Y or X,Y,RRGGBB, not '" +
                                  std::string(value) + "'");
        } else if (option == "--mark") {
            mark = parseMarker(value, false, kMarkColour);
            if (!mark)
                return usageError("mark must be X,Y, not '" + std::string(value) + "'");
        } else if (option == "--ring") {
            double degrees = 0;
            // The negated range test also refuses NaN, because every comparison with it is false.
            if (!parseFiniteNumber(value, degrees) || !(degrees > 0 && degrees <= 90))
                return usageError("--ring must be a tilt in degrees above 0 and at most 90, not '" +
                                  std::string(value) + "'");
            ring = degrees;
        } else if (option == "--trail") {
            trail = std::string(value);
            if (trail->empty())
                return usageError("--trail needs a file name");
        } else if (option == "--trail-seconds") {
            double s = 0;
            if (!parseFiniteNumber(value, s) || !(s > 0 && s <= kMaxTrailSeconds))
                return usageError("--trail-seconds must be above 0 and at most 3600, not '" +
                                  std::string(value) + "'");
            trailSeconds = s;
        } else {
            output = std::string(value);
            if (output->empty())
                return usageError("-o needs a file name");
        }
    }
    // Only width is tested, since --size either sets both sides or has already returned an error.
    if (!width)
        return usageError("--size is required");
    if (preset == nullptr)
        return usageError("--view is required");
    if (!output)
        return usageError("-o is required");
    if (trailSeconds && !trail)
        return usageError("--trail-seconds needs --trail");

    SceneRenderer renderer;
    renderer.resize(*width, *height);
    // Width 0 after resize is how a failed allocation shows.
    if (renderer.width() == 0) {
        std::fprintf(stderr, "orvane render: not enough memory for a %dx%d picture\n", *width,
                     *height);
        return kExitFailure;
    }
    renderer.applyPreset(*preset);
    // The ring is given in degrees and drawn at the marker radius for that tilt.
    if (ring)
        renderer.setToleranceRing(markerRadiusForTilt(*ring));
    if (trail) {
        std::string error;
        // The trail is drawn before the markers, and a failure stops the command before any file
        // is written.
        if (!drawTrail(renderer, *trail, trailSeconds, error)) {
            std::fprintf(stderr, "orvane render: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    // The live marker passes true and the pinned mark false; without --live no marker is set here.
    if (live)
        renderer.setMarker(live->x, live->y, live->colour, true);
    if (mark)
        renderer.setMarker(mark->x, mark->y, mark->colour, false);
    std::string reason;
    if (!writeFramePng(*output, renderer.frameBits(), renderer.width(), renderer.height(),
                       reason)) {
        std::fprintf(stderr, "orvane render: cannot write %s: %s\n", output->c_str(),
                     reason.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

// Registers "render" at static initialisation, before main looks it up.
const SubcommandRegistration
    registration({"render", "draw the tilt view with its markers into a PNG file", runRender});

} // namespace
} // namespace orvane::tools
