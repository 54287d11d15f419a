#pragma once

#include <string>

namespace orvane {

// How bad a message on standard error is, as syslog (and the journal) number them.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The name messages start with ("orvane monitor", "orvane-viewer"); set once at the start.
void setProgramName(const std::string& name);
const std::string& programName();
// One line on standard error: "NAME: line". Any thread; lines are never interleaved.
void say(Priority priority, const std::string& line);

} // namespace orvane
