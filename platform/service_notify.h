#pragma once

// What a program run as a systemd service tells its service manager (sd_notify), and how a line
// on standard error carries its priority into the journal. Outside a service manager, and on
// Windows, notifications do nothing and prefixes are empty, so callers need no conditions.
#include "platform/journal.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::platform {

// Each returns true when the message reached a service manager; false when none listens
// (NOTIFY_SOCKET unset) or it could not be sent. A Type=notify unit counts as started only
// after READY=1.
bool notifyReady();    // READY=1
bool notifyStopping(); // STOPPING=1: shutting down, so a slow exit is not taken for a hang
bool notifyWatchdog(); // WATCHDOG=1

// The time within which the manager expects each WATCHDOG=1 before it kills and restarts the
// service; zero when it watches nothing (no WatchdogSec=, or the watchdog is another process's).
std::chrono::microseconds watchdogInterval();

// Paces WATCHDOG=1 for a loop that wakes often: kick() from every wake-up sends at most one ping
// per half interval (as sd_watchdog_enabled(3) advises), so a loop that stops waking is killed
// within one interval and a busy one does not flood the manager.
class WatchdogPinger {
public:
    using Clock = std::chrono::steady_clock;

    WatchdogPinger() : WatchdogPinger(watchdogInterval()) {}
    explicit WatchdogPinger(std::chrono::microseconds interval) : interval_(interval) {}

    bool enabled() const { return interval_.count() > 0; }
    // Pings at the first kick and then once half an interval has passed since the last ping.
    // True when it sent one.
    bool kick(Clock::time_point now);

private:
    std::chrono::microseconds interval_;
    std::optional<Clock::time_point> lastPing_;
};

} // namespace orvane::platform
