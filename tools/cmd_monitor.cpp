// `orvane monitor`: the viewer's acquisition loop without a window, one CSV line per processed
// sample, for logging a tower's lean over hours.
#include "tools/subcommand.h"

#include "app/byte_recorder.h"
#include "app/csv_log.h"
#include "app/readout_sink.h"
#include "app/tower_monitor.h"
#include "app/viewer_options.h"
#include "link/sensor_link.h"
#include "platform/service_notify.h"
#include "sensor/frame_decoder.h"
#include "sensor/tilt_readout.h"
#include "tools/monitor_report.h"

#ifdef ORVANE_HAVE_MQTT
#include "tools/mqtt_publisher.h"
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoDevice = "Could not find downtower accel comm interface";
constexpr const char* kHeader = kCsvHeader;
// How often the main thread looks at signals and the time limit while no line is due.
constexpr auto kWakeInterval = std::chrono::milliseconds(50);

void printHelp(std::FILE* out) {
    std::fprintf(
        out,
        "usage: orvane monitor [--config FILE] [--device DEVICE] [--count N] [--seconds S]\n"
        "                      [--record FILE [--force]]\n\n"
        "Runs the viewer's acquisition loop without a window and prints one CSV line per\n"
        "trustworthy sample (the ones the viewer shows as numbers): %s\n"
        "  time    seconds since the start, 3 decimals\n"
        "  sample  the sensor's sample count\n"
        "  x, y    the tilts the viewer shows as X^ and Y^, degrees, 4 decimals\n"
        "  total   the tilt from the tower axis, degrees, 4 decimals\n"
        "  view    wide or close, the viewer's zoom\n"
        "  marker  green on a sensor axis, else yellow\n\n"
        "options:\n"
        "  --config FILE    read options from FILE: key = value lines whose keys are the\n"
        "                   options below without their dashes, # comments; the command\n"
        "                   line wins\n"
        "  --device DEVICE  the device as ORVANE_DEVICE gives it (ftdi, ftdi:N, tty:PATH,\n"
        "                   sim[:k=v,...], replay:FILE[,rate=HZ][,loop]); wins over\n"
        "                   ORVANE_DEVICE\n"
        "  --count N        stop after N lines\n"
        "  --seconds S      stop after S seconds\n"
        "  --log FILE       append the lines to FILE instead of standard output (the\n"
        "                   header only when FILE is new or empty)\n"
        "  --record FILE    write the bytes received from the sensor to FILE, for orvane\n"
        "                   decode or replay:FILE; within a second of their arrival\n"
        "  --force          overwrite an existing FILE\n"
        "  --mqtt URL       also publish to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX\n"
        "                   or mqtts://... (TLS); topics PREFIX/status, PREFIX/sensor,\n"
        "                   PREFIX/tilt and PREFIX/alarm. The password comes from\n"
        "                   ORVANE_MQTT_PASSWORD or --mqtt-password-file, never the URL\n"
        "  --mqtt-password-file FILE, --mqtt-cafile FILE, --mqtt-cert FILE, --mqtt-key FILE\n"
        "  --mqtt-interval S  one PREFIX/tilt message per S seconds: count, mean, min, max\n"
        "  --alarm DEG[:CLEAR]  raise an alarm when the total tilt stays above DEG (for\n"
        "                   --alarm-hold S seconds, default 0) and clear it below CLEAR\n"
        "                   (default DEG - 0.25); said on standard error and on PREFIX/alarm\n\n"
        "Runs until a limit is reached or until interrupted (SIGINT, SIGTERM); the device\n"
        "is closed and the exit status is 0. Without a device, or when the recording cannot\n"
        "be written, the status is 1. A pulled cable is reopened once a second; standard\n"
        "error says when the sensor is lost and back.\n",
        kHeader);
}

// Starts an error line: under systemd the journal files it as an error.
const char* errorPrefix() {
    return platform::journalPrefix(platform::Priority::Error);
}

// The options that take a value, as the command line and --config give them.
constexpr std::string_view kValued[] = {"--device",      "--count",
                                        "--seconds",     "--record",
                                        "--mqtt",        "--mqtt-password-file",
                                        "--mqtt-cafile", "--mqtt-cert",
                                        "--mqtt-key",    "--mqtt-interval",
                                        "--alarm",       "--alarm-hold",
                                        "--log"};

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int) {
    stopSignal = 1;
}

struct Options {
    std::optional<std::string> device;
    std::optional<std::string> record;
    std::optional<std::string> log;
    bool force = false;
    std::optional<std::string> mqtt, mqttPasswordFile, mqttCafile, mqttCert, mqttKey;
    std::optional<double> mqttInterval;
    std::optional<std::string> alarm;
    std::optional<double> alarmHold;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
};

bool parseCount(const char* text, std::uint64_t& value) {
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool parseSeconds(const char* text, double& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(parsed >= 0.0) || parsed > 1e9)
        return false;
    value = parsed;
    return true;
}

// Accepts "--name VALUE" and "--name=VALUE". Returns 0 when parsed, else the exit status.
int parseOptions(std::span<char* const> args, Options& options) {
    std::vector<std::string_view> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            printHelp(stdout);
            return -1;
        }
        std::string_view name = arg;
        const char* value = nullptr;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = args[i] + eq + 1;
        }
        if (arg == "--force") {
            options.force = true;
            continue;
        }
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
            std::fprintf(stderr, "%sorvane monitor: unknown argument '%s'\n\n", errorPrefix(),
                         args[i]);
            printHelp(stderr);
            return kExitUsage;
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            std::fprintf(stderr, "%sorvane monitor: %s is given twice\n", errorPrefix(),
                         std::string(name).c_str());
            return kExitUsage;
        }
        seen.push_back(name);
        if (!value) {
            if (i + 1 == args.size()) {
                std::fprintf(stderr, "%sorvane monitor: %s needs a value\n", errorPrefix(),
                             std::string(name).c_str());
                return kExitUsage;
            }
            value = args[++i];
        }
        bool good = true;
        std::optional<std::string>* text = name == "--device"   ? &options.device
                                           : name == "--record" ? &options.record
                                           : name == "--log"    ? &options.log
                                           : name == "--mqtt"   ? &options.mqtt
                                           : name == "--mqtt-password-file"
                                               ? &options.mqttPasswordFile
                                           : name == "--mqtt-cafile" ? &options.mqttCafile
                                           : name == "--mqtt-cert"   ? &options.mqttCert
                                           : name == "--mqtt-key"    ? &options.mqttKey
                                           : name == "--alarm"       ? &options.alarm
                                                                     : nullptr;
        if (text) {
            good = *value != '\0';
            *text = value;
        } else if (name == "--mqtt-interval" || name == "--alarm-hold") {
            double s = 0;
            good = parseSeconds(value, s) && (name == "--alarm-hold" || s > 0);
            (name == "--mqtt-interval" ? options.mqttInterval : options.alarmHold) = s;
        } else if (name == "--count") {
            std::uint64_t n = 0;
            good = parseCount(value, n);
            options.count = n;
        } else {
            double s = 0;
            good = parseSeconds(value, s);
            options.seconds = s;
        }
        if (!good) {
            std::fprintf(stderr, "%sorvane monitor: bad value '%s' for %s\n", errorPrefix(), value,
                         std::string(name).c_str());
            return kExitUsage;
        }
    }
    return 0;
}

// Takes the readings on the worker thread and hands them to the main thread, which writes them:
// the loop never waits for the output.
class LineQueue : public ReadoutSink {
public:
    struct Line {
        double seconds;
        TowerReadings readings;
        std::optional<ReadingState> stateChange; // set: no row, the reading's state changed
    };

    explicit LineQueue(Clock::time_point start) : start_(start) {}

    void refreshReadouts() override {} // no window to refresh
    // Straight to standard error from the worker: the CSV on standard output stays clean.
    void linkChanged(bool connected) override {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        // Under systemd the journal files a loss as a warning and the return as information.
        std::fprintf(stderr, "%sorvane monitor: sensor %s at %.3f s\n",
                     platform::journalPrefix(connected ? platform::Priority::Info
                                                       : platform::Priority::Warning),
                     connected ? "back" : "lost", seconds);
    }
    void sampleProcessed(const TowerReadings& readings) override {
        // Only trustworthy readings are logged: a gap in the time column is how a log shows
        // that there was none.
        if (readings.state != ReadingState::Live)
            return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({seconds, readings, std::nullopt});
        }
        ready_.notify_one();
    }
    void stateChanged(ReadingState state) override {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({seconds, TowerReadings{}, state});
        }
        ready_.notify_one();
    }

    // Waits until a line is queued or `until`, then takes all queued lines.
    std::deque<Line> take(Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, until, [this] { return !lines_.empty(); });
        std::deque<Line> taken;
        taken.swap(lines_);
        return taken;
    }

private:
    const Clock::time_point start_;
    std::mutex mutex_;              //!< guards lines_
    std::condition_variable ready_; // a line was queued
    std::deque<Line> lines_;
};

// False when the line could not be written.
bool writeLine(std::FILE* out, const LineQueue::Line& line) {
    std::fprintf(out, "%s\n", formatCsvRow(line.seconds, line.readings).c_str());
    return std::fflush(out) == 0 && !std::ferror(out);
}

enum class Ending { Limit, Signal, OutputFailed, RecordFailed, BrokerRefused };

// Writes the lines as they come until a limit, a signal or a failed write (its errno in
// writeError) ends the run.
Ending printLines(LineQueue& queue, const Options& options, Clock::time_point start, std::FILE* out,
                  const AsyncFileWriter* recording, MonitorReport& report, MqttPublisher* mqtt,
                  int& writeError) {
    std::uint64_t written = 0;
    if (options.count && *options.count == 0)
        return Ending::Limit;
    std::optional<Clock::time_point> deadline;
    if (options.seconds)
        deadline = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*options.seconds));
    // Pinged from every wake-up: a loop that stops waking is restarted by systemd.
    platform::WatchdogPinger watchdog;
    for (;;) {
        watchdog.kick(Clock::now());
        if (stopSignal)
            return Ending::Signal;
        if (recording && recording->failed())
            return Ending::RecordFailed;
#ifdef ORVANE_HAVE_MQTT
        if (mqtt) {
            mqtt->pump();
            if (mqtt->fatalError())
                return Ending::BrokerRefused;
        }
#else
        (void)mqtt;
#endif
        Clock::time_point wake = Clock::now() + kWakeInterval;
        if (deadline && *deadline < wake)
            wake = *deadline;
        for (const auto& line : queue.take(wake)) {
            if (line.stateChange) {
                report.state(*line.stateChange);
                continue;
            }
            if (options.seconds && line.seconds > *options.seconds)
                return Ending::Limit;
            if (!writeLine(out, line)) {
                writeError = errno;
                return Ending::OutputFailed;
            }
            report.row(line.seconds, line.readings);
            if (options.count && ++written >= *options.count)
                return Ending::Limit;
        }
        if (deadline && Clock::now() >= *deadline)
            return Ending::Limit;
    }
}

// The process-wide receive buffer must not point at this run's decoder once it is gone.
void detachChain() {
    receiveBuffer.setDownstream(nullptr);
    receiveBuffer.applyPendingDownstream();
}

// The password for the broker: ORVANE_MQTT_PASSWORD, or the first line of the file.
[[maybe_unused]] bool mqttPassword(const Options& options, std::string& password,
                                   std::string& error) {
    if (options.mqttPasswordFile) {
        std::FILE* in = std::fopen(options.mqttPasswordFile->c_str(), "r");
        if (!in) {
            error =
                "--mqtt-password-file " + *options.mqttPasswordFile + ": " + std::strerror(errno);
            return false;
        }
        char line[1024] = {};
        if (!std::fgets(line, sizeof line, in))
            line[0] = '\0';
        std::fclose(in);
        password = line;
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
        return true;
    }
    if (const char* fromEnvironment = std::getenv("ORVANE_MQTT_PASSWORD"))
        password = fromEnvironment;
    return true;
}

// --config FILE, a stand-in until the pipeline reads it: `key = value` lines whose keys are the
// long options that take a value, `#` comment lines, blank lines. Each becomes --key=value in
// front of the command line's options, unless the command line gives that option: it wins.
// Fills `merged` (pointing into `storage`); returns 0, or the exit status after one line that
// names the file's line.
int withConfig(std::span<char* const> args, std::vector<std::string>& storage,
               std::vector<char*>& merged) {
    std::optional<std::string> path;
    std::vector<char*> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--config" && i + 1 < args.size())
            path = args[++i];
        else if (arg.starts_with("--config="))
            path = std::string(arg.substr(9));
        else
            rest.push_back(args[i]);
    }
    if (!path) {
        merged.assign(args.begin(), args.end());
        return 0;
    }
    std::FILE* in = std::fopen(path->c_str(), "r");
    if (!in) {
        std::fprintf(stderr, "%sorvane monitor: --config %s: %s\n", errorPrefix(), path->c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    const auto onCommandLine = [&rest](std::string_view name) {
        return std::any_of(rest.begin(), rest.end(), [name](std::string_view arg) {
            return arg == name ||
                   (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
        });
    };
    const auto trim = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    std::vector<std::string> keys;
    char buffer[4096];
    int status = 0;
    for (int number = 1; status == 0 && std::fgets(buffer, sizeof buffer, in); ++number) {
        const std::string_view line = trim(buffer);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        const std::string key(trim(line.substr(0, eq == std::string_view::npos ? 0 : eq)));
        const std::string name = "--" + key;
        const char* problem = nullptr;
        if (eq == std::string_view::npos || key.empty())
            problem = "expected key = value";
        else if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
            problem = "unknown key";
        else if (std::find(keys.begin(), keys.end(), key) != keys.end())
            problem = "given twice";
        if (problem) {
            std::fprintf(stderr, "%sorvane monitor: %s:%d: %s%s%s\n", errorPrefix(), path->c_str(),
                         number, problem, key.empty() ? "" : ": ", key.c_str());
            status = kExitUsage;
            break;
        }
        keys.push_back(key);
        if (!onCommandLine(name))
            storage.push_back(name + "=" + std::string(trim(line.substr(eq + 1))));
    }
    std::fclose(in);
    if (status != 0)
        return status;
    for (std::string& option : storage)
        merged.push_back(option.data());
    merged.insert(merged.end(), rest.begin(), rest.end());
    return 0;
}

int runMonitor(std::span<char* const> commandLine) {
    const Clock::time_point start = Clock::now();
    const double startUnix =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> configured;
    std::vector<char*> args;
    if (const int status = withConfig(commandLine, configured, args); status != 0)
        return status;
    Options options;
    if (const int status = parseOptions(args, options); status != 0)
        return status < 0 ? kExitOk : status;
    std::optional<AlarmOptions> alarm;
    if (options.alarm) {
        AlarmOptions parsed;
        std::string error;
        if (!parseAlarm(*options.alarm, parsed, error)) {
            std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), error.c_str());
            return kExitUsage;
        }
        parsed.hold = options.alarmHold.value_or(0.0);
        alarm = parsed;
    }
    MqttPublisher* mqtt = nullptr;
#ifdef ORVANE_HAVE_MQTT
    MqttPublisher publisher;
    if (options.mqtt) {
        MqttOptions mqttOptions;
        std::string error;
        if (!parseMqttUrl(*options.mqtt, mqttOptions, error)) {
            std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), error.c_str());
            return kExitUsage;
        }
        if (!mqttPassword(options, mqttOptions.password, error)) {
            std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), error.c_str());
            return kExitUsage;
        }
        mqttOptions.cafile = options.mqttCafile.value_or("");
        mqttOptions.cert = options.mqttCert.value_or("");
        mqttOptions.key = options.mqttKey.value_or("");
        if (!publisher.start(mqttOptions, error)) {
            std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), error.c_str());
            return kExitFailure;
        }
        mqtt = &publisher;
    }
#else
    if (options.mqtt) {
        std::fprintf(stderr, "%sorvane monitor: this build has no MQTT (--mqtt)\n", errorPrefix());
        return kExitUsage;
    }
#endif
    MonitorReport report(startUnix, alarm, mqtt, options.mqttInterval);
    if (options.device)
        selectDevice(*options.device);
    ignoreBrokenPipe();
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef SIGXFSZ
    // Past a file-size limit a write fails with EFBIG, which is reported, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // The receive chain of the viewer: link -> (recorder ->) decoder -> monitor. All live until
    // the worker has stopped and the link is closed, below.
    LineQueue queue(start);
    FrameDecoder decoder;
    TowerMonitor monitor;
    decoder.setDownstream(&monitor);
    AsyncFileWriter recording;
    ByteRecorder recorder(decoder, recording);
    if (options.record) {
        std::string error;
        if (!recording.open(*options.record, options.force, error)) {
            std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), error.c_str());
            return kExitFailure;
        }
        recorder.setDownstream(&decoder);
    }
    // A stand-in until the pipeline writes its own files: the lines go to the end of FILE, so
    // that a service started again goes on in the same file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, std::fclose);
    std::FILE* out = stdout;
    bool headerDue = true;
    if (options.log) {
        logFile.reset(std::fopen(options.log->c_str(), "a"));
        if (!logFile) {
            std::fprintf(stderr, "%sorvane monitor: --log %s: %s\n", errorPrefix(),
                         options.log->c_str(), std::strerror(errno));
            return kExitFailure;
        }
        out = logFile.get();
        headerDue = std::fseek(out, 0, SEEK_END) != 0 || std::ftell(out) <= 0;
    }
    if (!openLink(options.record ? static_cast<Stage*>(&recorder) : &decoder, 0, 19200)) {
        detachChain();
        // Under systemd standard output and error are one stream into the journal: the link's
        // message, which has no newline, would swallow the error line and its priority.
        if (platform::standardErrorIsJournal())
            std::fputc('\n', stdout);
        std::fflush(stdout); // whatever the link printed comes first
        std::fprintf(stderr, "%s%s\n", errorPrefix(), kNoDevice);
        return kExitFailure;
    }

    int status = kExitOk;
    if (headerDue)
        std::fprintf(out, "%s\n", kHeader);
    if (std::fflush(out) == 0) {
        monitor.dialog = &queue;
        // The viewer's picture, so that the view column switches as the viewer's view does.
        monitor.renderer.resize(TowerMonitor::kViewerPictureWidth,
                                TowerMonitor::kViewerPictureHeight);
        monitor.selectWideView();
        if (monitor.start()) {
            // Reading the sensor: a Type=notify service counts as started from here.
            platform::notifyReady();
            int writeError = 0;
            const Ending ending =
                printLines(queue, options, start, out, options.record ? &recording : nullptr,
                           report, mqtt, writeError);
            if (ending == Ending::OutputFailed && writeError != EPIPE) {
                std::fprintf(stderr, "%sorvane monitor: cannot write the output: %s\n",
                             errorPrefix(), std::strerror(writeError));
                status = kExitFailure;
            }
            if (ending == Ending::RecordFailed)
                status = kExitFailure; // said below, once
#ifdef ORVANE_HAVE_MQTT
            if (ending == Ending::BrokerRefused) {
                std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(),
                             mqtt->fatalError()->c_str());
                status = kExitFailure;
            }
#endif
        } else {
            std::fprintf(stderr, "%sorvane monitor: cannot start the worker thread\n",
                         errorPrefix());
            status = kExitFailure;
        }
    }
    platform::notifyStopping();
    // A closed pipe ends the run quietly.
    monitor.stop();
    closeLink();
    detachChain();
    report.finish();
#ifdef ORVANE_HAVE_MQTT
    if (mqtt)
        mqtt->stop();
#endif
    if (options.record && !recording.close()) {
        std::fprintf(stderr, "%sorvane monitor: %s\n", errorPrefix(), recording.error().c_str());
        status = kExitFailure;
    }
    return status;
}

const SubcommandRegistration registration({"monitor", "log the tilt as CSV, without a window",
                                           runMonitor});

} // namespace
} // namespace orvane::tools
