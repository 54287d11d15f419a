#pragma once

#include "sensor/tower_geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The viewer's optional command line. Without arguments it behaves exactly as designed.
struct ViewerOptions {
    std::optional<std::string> device; // as ORVANE_DEVICE, which it overrides
    std::optional<std::string> log;    // the CSV log of what the viewer shows
    std::optional<std::string> record; // the bytes received from the sensor
    bool force = false;                // overwrite an existing log or recording
    TowerGeometry geometry;            // --height, --tolerance (drawn as a ring), --azimuth
    std::optional<double> trail;       // seconds of the live marker's path to draw
};

// The longest --trail, seconds.
inline constexpr double kMaxViewerTrail = 3600.0;

// Usage: an unknown or incomplete argument, shown with the usage text. Invalid: a value the
// option refuses, one line naming the option.
enum class ViewerRequest { Run, Help, Version, Usage, Invalid };

inline constexpr const char* kViewerUsage =
    "usage: orvane-viewer [--device DEVICE] [--log FILE.csv] [--record FILE.bin] [--force]\n"
    "                     [--height M] [--tolerance 1/N|MM] [--azimuth DEG] [--trail S]\n"
    "\n"
    "Shows how far the tower leans, live, from the sensor behind an FTDI USB-serial bridge.\n"
    "\n"
    "options:\n"
    "  --device DEVICE    the sensor as ORVANE_DEVICE gives it (ftdi, ftdi:N, tty:PATH,\n"
    "                     sim[:k=v,...], replay:FILE[,rate=HZ][,loop]); wins over it\n"
    "  --log FILE.csv     log what the viewer shows, as orvane monitor prints it\n"
    "  --record FILE.bin  record the bytes received, for orvane decode or replay:FILE\n"
    "  --force            overwrite an existing log or recording\n"
    "  --height M         the sensor's height above the tower's base, in metres\n"
    "  --tolerance 1/N|MM the allowed displacement of the sensor from plumb, a fraction of\n"
    "                     the height or millimetres (needs --height); drawn as a red ring\n"
    "                     at the tilt that reaches it\n"
    "  --azimuth DEG      the compass bearing of the view's +X axis, as mounted (0 to 360)\n"
    "  --trail S          draw the live marker's path over the last S seconds, fading\n"
    "                     (above 0, at most 3600)\n"
    "  --help             show this help\n"
    "  --version          show the version\n";

// Reads the arguments after the program's name. Usage and Invalid come with one line in
// `message` saying what is wrong.
ViewerRequest parseViewerArguments(const std::vector<std::string>& args, ViewerOptions& options,
                                   std::string& message);

// Makes `device` the device choice of this process, as ORVANE_DEVICE would: what --device does
// in the viewer and in orvane monitor.
void selectDevice(const std::string& device);

// Splits a Windows command line (without the program's name, as WinMain receives it) into
// arguments by the Windows rules: blanks separate, double quotes group, 2n backslashes before a
// quote make n and an unescaped quote, 2n+1 make n and a literal quote.
std::vector<std::string> splitWindowsCommandLine(const char* line);
// The command line that splitWindowsCommandLine splits back into `args`.
std::string joinWindowsCommandLine(const std::vector<std::string>& args);

} // namespace orvane
