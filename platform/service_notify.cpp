/*
 * Sends sd_notify states only when built with systemd support, and otherwise reports each as not
 * delivered; WatchdogPinger::kick uses the watchdog interval to hold pings to one per half
 * interval.
 */
#include "platform/service_notify.h"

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
    // Zero also without systemd support, which leaves a default WatchdogPinger disabled.
    return std::chrono::microseconds(0);
}

bool WatchdogPinger::kick(Clock::time_point now) {
    if (!enabled())
        return false;
    // With a 10 s interval and a ping at 0 s, a kick at 4 s sends nothing and one at 5 s pings.
    if (lastPing_ && now - *lastPing_ < interval_ / 2)
        return false;
    lastPing_ = now;
    return notifyWatchdog();
}

} // namespace orvane::platform
