#pragma once

#include "app/acquisition.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The viewer's optional command line: the options it shares with orvane monitor, and its own.
// Without arguments it behaves exactly as designed.
struct ViewerOptions : AcquisitionOptions {
    std::optional<double> trail; // seconds of the live marker's path to draw
};

// The longest --trail, seconds.
inline constexpr double kMaxViewerTrail = 3600.0;

enum class ViewerRequest { Run, Help, Version, Usage };

// The usage and options, as --help shows them.
std::string viewerHelp();
// The usage line and where the options are described: what follows the line of an error.
std::string viewerUsage();

// Reads the arguments after the program's name. Usage comes with one line in `message` saying
// what is wrong.
ViewerRequest parseViewerArguments(const std::vector<std::string>& args, ViewerOptions& options,
                                   std::string& message);

// Splits a Windows command line (without the program's name, as WinMain receives it) into
// arguments by the Windows rules: blanks separate, double quotes group, 2n backslashes before a
// quote make n and an unescaped quote, 2n+1 make n and a literal quote.
std::vector<std::string> splitWindowsCommandLine(const char* line);
// The command line that splitWindowsCommandLine splits back into `args`.
std::string joinWindowsCommandLine(const std::vector<std::string>& args);

} // namespace orvane
