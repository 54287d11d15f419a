/*
 * Holds the program name put before each message and writes messages to standard error, one whole
 * line at a time, flushed at once.
 */
#include "app/messages.h"

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

std::string& name() {
    // Stays "orvane" until setProgramName changes it.
    static std::string value = "orvane";
    return value;
}

} // namespace

void setProgramName(const std::string& value) {
    name() = value;
}

const std::string& programName() {
    return name();
}

// counted(1, "row", "rows") gives "1 row", and counted(0, ...) gives "0 rows".
std::string counted(std::uint64_t count, const std::string& singular, const std::string& plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void say(Priority priority, const std::string& line) {
    static std::mutex mutex; // one line at a time, whole
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s%s: %s\n", platform::journalPrefix(priority), name().c_str(),
                 line.c_str());
    std::fflush(stderr);
}

} // namespace orvane
