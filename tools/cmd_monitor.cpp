// `orvane monitor`: the viewer's acquisition pipeline without a window, one CSV line per
// trustworthy sample, for logging a tower's lean over weeks.
#include "tools/subcommand.h"

#include "app/acquisition.h"
#include "app/command_line.h"
#include "app/csv_sink.h"
#include "app/messages.h"
#include "app/tower_monitor.h"
#include "sensor/frame_decoder.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace orvane::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoDevice = "Could not find downtower accel comm interface";
// How often the main thread looks at signals and the time limit while the run goes on.
constexpr auto kWakeInterval = std::chrono::milliseconds(50);

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int) {
    stopSignal = 1;
}

std::string description() {
    return std::string("Runs the viewer's acquisition loop without a window and prints one CSV "
                       "line per\ntrustworthy sample (the ones the viewer shows as numbers): ") +
           kCsvHeader +
           "\n  time    seconds since the start, 3 decimals\n"
           "  sample  the sensor's sample count\n"
           "  x, y    the tilts the viewer shows as X^ and Y^, degrees, 4 decimals\n"
           "  total   the tilt from the tower axis, degrees, 4 decimals\n"
           "  view    wide or close, the viewer's zoom\n"
           "  marker  green on a sensor axis, else yellow\n"
           "With --height also dx_mm,dy_mm,d_mm (the displacement from plumb, 1 decimal),\n"
           "with --azimuth also bearing (of the lean, degrees clockwise from north).";
}

constexpr const char* kFooter =
    "Runs until a limit is reached or until interrupted (SIGINT, SIGTERM); the device\n"
    "is closed and the exit status is 0. Without a device, or when an output cannot be\n"
    "written, the status is 1; files are created only once the device has opened. A pulled\n"
    "cable is reopened once a second; standard error says when the sensor is lost and back.\n"
    "Each output has its own queue: a standard output nobody reads holds up neither the\n"
    "recording nor MQTT nor the alarm.";

// Waits until the run ends: a limit, a signal, an output that ended it.
void awaitEnd(RunControl& control, std::optional<double> seconds, Clock::time_point start) {
    std::optional<Clock::time_point> deadline;
    if (seconds)
        deadline = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*seconds));
    for (;;) {
        if (stopSignal) {
            control.end(RunControl::Ending::Signal);
            return;
        }
        auto wait = kWakeInterval;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                control.end(RunControl::Ending::Limit);
                return;
            }
            wait = std::min(wait, left);
        }
        if (control.waitFor(wait))
            return;
    }
}

int runMonitor(std::span<char* const> args) {
    const Clock::time_point start = Clock::now();
    setProgramName("orvane monitor");
    CLI::App app(description(), "orvane monitor");
    cli::configure(app);
    cli::setSynopsis(app, "orvane monitor [--device DEVICE] [--count N] [--seconds S] "
                          "[--record FILE [--force]] [OPTIONS]");
    AcquisitionOptions options;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    addAcquisitionOptions(app, options);
    cli::addValue<std::uint64_t>(app, "--count", count, cli::readCount, "N", "stop after N lines");
    cli::addValue<double>(app, "--seconds", seconds, cli::readSeconds, "S", "stop after S seconds");
    app.footer(kFooter);
    if (const std::optional<int> status = cli::parseCommand(app, args))
        return *status;
    std::string error;
    if (!checkAcquisitionOptions(options, error))
        return cli::refuse(app, error);

    ignoreBrokenPipe();
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef SIGXFSZ
    // Past a file-size limit a write fails with EFBIG, which is reported, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    RunControl control;
    FrameDecoder decoder;
    TowerMonitor monitor;
    Acquisition acquisition(decoder, monitor, control);
    switch (acquisition.open(options, Acquisition::Program::Headless, error)) {
    case Acquisition::Opened::NoSensor:
        std::fflush(stdout); // whatever the link printed comes first
        std::fprintf(stderr, "%s\n", kNoDevice);
        return kExitFailure;
    case Acquisition::Opened::Failed:
        say(Priority::Error, error);
        return kExitFailure;
    case Acquisition::Opened::Ok:
        break;
    }

    Outputs& outputs = acquisition.outputs();
    if (count)
        outputs.limitRows(*count);
    if (seconds)
        outputs.limitSeconds(*seconds);
    monitor.dialog = &outputs;
    // The zoom column switches as the viewer's view does, without a picture being drawn.
    monitor.setHeadlessPicture(TowerMonitor::kViewerPictureWidth,
                               TowerMonitor::kViewerPictureHeight);
    monitor.selectWideView();
    int status = kExitOk;
    if (count && *count == 0) {
        control.end(RunControl::Ending::Limit);
    } else if (monitor.start()) {
        awaitEnd(control, seconds, start);
    } else {
        say(Priority::Error, "cannot start the worker thread");
        status = kExitFailure;
    }
    monitor.stop();
    acquisition.close();
    for (const std::string& failure : control.failures()) {
        say(Priority::Error, failure);
        status = kExitFailure;
    }
    return status;
}

const SubcommandRegistration registration({"monitor", "log the tilt as CSV, without a window",
                                           runMonitor});

} // namespace
} // namespace orvane::tools
