// `orvane monitor`: the viewer's acquisition pipeline without a window, one CSV line per
// trustworthy sample, for logging a tower's lean over weeks.
#include "tools/subcommand.h"

#include "app/acquisition.h"
#include "app/command_line.h"
#include "app/config_file.h"
#include "app/csv_sink.h"
#include "app/messages.h"
#include "app/tower_monitor.h"
#include "platform/service_notify.h"
#include "sensor/frame_decoder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

// Waits until the run ends: a limit, a signal, an output that ended it. Under systemd, pings its
// watchdog while the acquisition loop makes passes (a pass lasts at most a receive time-out), so
// a loop that hangs is restarted.
void awaitEnd(RunControl& control, std::optional<double> seconds, Clock::time_point start,
              const TowerMonitor& monitor) {
    platform::WatchdogPinger watchdog;
    std::uint64_t passesSeen = monitor.passes.load();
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
        if (watchdog.enabled()) {
            const std::uint64_t passes = monitor.passes.load();
            if (passes != passesSeen && watchdog.kick(Clock::now()))
                passesSeen = passes;
        }
    }
}

// The monitor's command line, built afresh for each reading of it.
struct MonitorCommand {
    CLI::App app{description(), "orvane monitor"};
    AcquisitionOptions options;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    std::optional<std::string> config;

    MonitorCommand() {
        cli::configure(app);
        cli::setSynopsis(app, "orvane monitor [--config FILE] [--device DEVICE] [--count N] "
                              "[--seconds S] [--record FILE [--force]] [OPTIONS]");
        cli::addValue<std::string>(app, "--config", config, cli::readText, "FILE",
                                   "read options from FILE: key = value lines whose keys are\n"
                                   "the long options below (device = sim:x=1, alarm = 0.5,\n"
                                   "append = yes), # comments; the command line wins over it");
        addAcquisitionOptions(app, options);
        cli::addValue<std::uint64_t>(app, "--count", count, cli::readCount, "N",
                                     "stop after N lines");
        cli::addValue<double>(app, "--seconds", seconds, cli::readSeconds, "S",
                              "stop after S seconds");
        app.footer(kFooter);
    }
};

// The options --config FILE gives, as arguments to go before the command line's. Nullopt after
// one line on standard error (naming the file's line) when the file cannot be used.
std::optional<std::vector<std::string>> configArgumentsOf(const std::string& path,
                                                          const std::vector<std::string>& args) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
        say(Priority::Error, "--config " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const MonitorCommand keys;
    const auto check = [](const std::vector<std::string>& line) {
        MonitorCommand command;
        std::string message;
        return cli::parse(command.app, line, message) == cli::Outcome::Run ? std::string()
                                                                           : message;
    };
    std::vector<std::string> arguments;
    std::string error;
    if (!readConfig(text.str(), path, keysOf(keys.app), check, args, arguments, error)) {
        say(Priority::Error, error);
        return std::nullopt;
    }
    return arguments;
}

int runMonitor(std::span<char* const> commandLine) {
    const Clock::time_point start = Clock::now();
    setProgramName("orvane monitor");
    const std::vector<std::string> args(commandLine.begin(), commandLine.end());
    auto command = std::make_unique<MonitorCommand>();
    std::string message;
    switch (cli::parse(command->app, args, message)) {
    case cli::Outcome::Help:
        std::fputs(cli::help(command->app).c_str(), stdout);
        return kExitOk;
    case cli::Outcome::Usage:
        return cli::refuse(command->app, message, platform::journalPrefix(Priority::Error));
    case cli::Outcome::Run:
        break;
    }
    if (command->config) {
        const auto fromFile = configArgumentsOf(*command->config, args);
        if (!fromFile)
            return kExitUsage;
        std::vector<std::string> merged = *fromFile;
        merged.insert(merged.end(), args.begin(), args.end());
        command = std::make_unique<MonitorCommand>();
        if (cli::parse(command->app, merged, message) != cli::Outcome::Run) {
            say(Priority::Error, *command->config + ": " + message);
            return kExitUsage;
        }
    }
    AcquisitionOptions& options = command->options;
    const std::optional<std::uint64_t> count = command->count;
    const std::optional<double> seconds = command->seconds;
    std::string error;
    if (!checkAcquisitionOptions(options, error))
        return cli::refuse(command->app, error, platform::journalPrefix(Priority::Error));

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
        // In the journal standard output and error are one stream: the link's message, which
        // ends without a newline, would swallow this line and its priority.
        if (platform::standardErrorIsJournal())
            std::fputc('\n', stdout);
        std::fflush(stdout); // whatever the link printed comes first
        std::fprintf(stderr, "%s%s\n", platform::journalPrefix(Priority::Error), kNoDevice);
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
        platform::notifyReady();
        awaitEnd(control, seconds, start, monitor);
    } else {
        say(Priority::Error, "cannot start the worker thread");
        status = kExitFailure;
    }
    platform::notifyStopping();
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
