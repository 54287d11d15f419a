#include "app/messages.h"

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

std::string& name() {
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

void say(Priority priority, const std::string& line) {
    static std::mutex mutex; // one line at a time, whole
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s%s: %s\n", platform::journalPrefix(priority), name().c_str(),
                 line.c_str());
    std::fflush(stderr);
}

} // namespace orvane
