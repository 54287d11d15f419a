#include "platform/service_notify.h"

#include <cerrno>
#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef ORVANE_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace orvane::platform {
namespace {

bool notify([[maybe_unused]] const char* state) {
#ifdef ORVANE_HAVE_SYSTEMD
    // The environment is kept: the pings go on for as long as the process runs.
    return sd_notify(0, state) > 0;
#else
    return false;
#endif
}

} // namespace

bool notifyReady() {
    return notify("READY=1");
}

bool notifyStopping() {
    return notify("STOPPING=1");
}

bool notifyWatchdog() {
    return notify("WATCHDOG=1");
}

std::chrono::microseconds watchdogInterval() {
#ifdef ORVANE_HAVE_SYSTEMD
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        return std::chrono::microseconds(usec);
#endif
    return std::chrono::microseconds(0);
}

bool WatchdogPinger::kick(Clock::time_point now) {
    if (!enabled())
        return false;
    if (lastPing_ && now - *lastPing_ < interval_ / 2)
        return false;
    lastPing_ = now;
    return notifyWatchdog();
}

bool journalStreamNames(const char* value, std::uint64_t device, std::uint64_t inode) {
    if (!value || *value < '0' || *value > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsedDevice = std::strtoull(value, &end, 10);
    if (errno != 0 || *end != ':' || end[1] < '0' || end[1] > '9')
        return false;
    const unsigned long long parsedInode = std::strtoull(end + 1, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    return parsedDevice == device && parsedInode == inode;
}

bool standardErrorIsJournal() {
#ifdef _WIN32
    return false;
#else
    const char* value = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!value || fstat(STDERR_FILENO, &status) != 0)
        return false;
    return journalStreamNames(value, static_cast<std::uint64_t>(status.st_dev),
                              static_cast<std::uint64_t>(status.st_ino));
#endif
}

const char* journalPrefix(Priority priority) {
    if (!standardErrorIsJournal())
        return "";
    switch (priority) {
    case Priority::Error:
        return "<3>";
    case Priority::Warning:
        return "<4>";
    case Priority::Info:
        return "<6>";
    }
    return "";
}

} // namespace orvane::platform
