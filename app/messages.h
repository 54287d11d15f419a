#pragma once

#include "platform/journal.h"

#include <cstdint>
#include <string>

namespace orvane {

// How bad a message on standard error is, as syslog (and the journal) number them.
using Priority = platform::Priority;

// The name messages start with ("orvane monitor", "orvane-viewer"); set once at the start.
void setProgramName(const std::string& name);
const std::string& programName();
// "1 row", "2 rows": a count and its noun, for messages.
std::string counted(std::uint64_t count, const std::string& singular, const std::string& plural);

// One line on standard error: "NAME: line", with the priority's prefix when standard error goes
// to the journal. Any thread; lines are never interleaved.
void say(Priority priority, const std::string& line);

} // namespace orvane
