/*
 * Builds and tears down one acquisition run. addAcquisitionOptions and checkAcquisitionOptions
 * turn the command line into AcquisitionOptions. Acquisition::open then checks the output files,
 * chooses and opens the device, wires the receive chain and starts the output sinks. When
 * recording, bytes go from the link through the ByteRecorder to the FrameDecoder and the
 * TowerMonitor, and the recorder writes through the AsyncFileWriter it shares with the
 * acquisition. outputs() needs a prior open(). close() stops the link first, then lets the outputs
 * finish, then closes the recording, and passes late failures to the RunControl.
 */
#include "app/acquisition.h"

#include "app/command_line.h"
#include "app/csv_sink.h"
#include "app/messages.h"
#include "app/output_file.h"
#include "app/status_sink.h"
#include "app/tower_monitor.h"
#include "link/sensor_link.h"
#include "platform/device_selection.h"
#include "sensor/frame_decoder.h"

#ifdef ORVANE_HAVE_MQTT
#include "app/mqtt_publisher.h"
#include "app/mqtt_sink.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orvane {
namespace {

// openLink gets these two fixed values on every run; the device itself is chosen by the selection
// given to platform::useDevice just before.
constexpr std::int32_t kDeviceIndex = 0;
constexpr std::int32_t kBaudRate = 19200;

// Checks --device at parse time with the same parser that open() applies later, so a bad value is
// refused before anything opens. The parser's message names ORVANE_DEVICE. When it starts with
// that prefix, the prefix is replaced by the option, so a message reading ORVANE_DEVICE=X...
// becomes --device X....
bool readDevice(std::string_view option, std::string_view text, std::string& value,
                std::string& error) {
    platform::DeviceSelection selection;
    // The copy gives the parser a NUL-terminated string, and the same copy is stored once it
    // parses.
    const std::string copy(text);
    if (!platform::parseDeviceSelection(copy.c_str(), selection, error)) {
        // The parser speaks of ORVANE_DEVICE; here it was the option.
        const std::string prefix = "ORVANE_DEVICE=";
        if (error.rfind(prefix, 0) == 0)
            error = std::string(option) + " " + error.substr(prefix.size());
        return false;
    }
    value = copy;
    return true;
}

// Refuses a bad --mqtt URL at parse time by parsing it into a throwaway MqttOptions. Only the text
// is kept, and startOutputs parses it again. A build without MQTT refuses any --mqtt value.
bool readMqttUrl(std::string_view, std::string_view text, std::string& value, std::string& error) {
#ifdef ORVANE_HAVE_MQTT
    MqttOptions parsed;
    if (!parseMqttUrl(text, parsed, error))
        return false;
    value = std::string(text);
    return true;
#else
    (void)text;
    (void)value;
    error = "this build has no MQTT (--mqtt)";
    return false;
#endif
}

bool readKeepDays(std::string_view option, std::string_view text, std::uint64_t& value,
                  std::string& error) {
    // readCount reads the digits, and then only 1 to 100000 days pass. Any failure, readCount's
    // own included, is reported with this option's message, so "0", "200000" and "abc" all give
    // the same kind of line.
    if (!cli::readCount(option, text, value, error) || value == 0 || value > 100000) {
        error = std::string(option) + " " + std::string(text) + ": expected days from 1";
        return false;
    }
    return true;
}

// Where --log or --record writes.
OutputFileSpec fileSpec(const AcquisitionOptions& o, const std::string& path,
                        const std::string& option, const std::string& extension) {
    OutputFileSpec files;
    files.path = path;
    files.option = option;
    // checkAcquisitionOptions refuses --append with --force, so the order of these tests decides
    // nothing; with neither flag the mode is Create.
    files.mode = o.append  ? OutputFileSpec::Mode::Append
                 : o.force ? OutputFileSpec::Mode::Overwrite
                           : OutputFileSpec::Mode::Create;
    // Directory, extension and keepDays are set only for daily files; without --output-dir the
    // path is used as given. The int cast cannot overflow because readKeepDays caps the value at
    // 100000.
    if (o.outputDir) {
        files.directory = o.outputDir;
        files.extension = extension;
        if (o.keepDays)
            files.keepDays = static_cast<int>(*o.keepDays);
    }
    return files;
}

// Wall-clock seconds since the system clock's epoch, as a double; used for opening the CSV file
// and as the StatusSink's start time.
double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Each shared option gets a reader that validates its value during parsing. Rules that tie several
// options together are left to checkAcquisitionOptions, which must run after the parse.
void addAcquisitionOptions(CLI::App& app, AcquisitionOptions& o) {
    cli::addValue<std::string>(app, "--device", o.device, readDevice, "DEVICE",
                               "the sensor as ORVANE_DEVICE gives it (ftdi, ftdi:N,\n"
                               "ftdi:serial=S, tty:PATH, sim[:k=v,...],\n"
                               "replay:FILE[,rate=HZ][,loop]); wins over it; 'orvane devices'\n"
                               "lists what this machine has");
    cli::addValue<std::string>(app, "--log", o.log, cli::readText, "FILE.csv",
                               "write the CSV rows to FILE");
    cli::addValue<std::string>(app, "--record", o.record, cli::readText, "FILE.bin",
                               "record the bytes received from the sensor, for orvane decode\n"
                               "or replay:FILE; within a second of their arrival");
    cli::addFlag(app, "--force", o.force, "overwrite an existing log or recording");
    cli::addFlag(app, "--append", o.append,
                 "go on in an existing log or recording (a restarted logger)");
    cli::addValue<std::string>(app, "--output-dir", o.outputDir, cli::readText, "DIR",
                               "a new log and recording each day at 00:00 UTC in DIR, named\n"
                               "PREFIX-YYYY-MM-DD.csv and .bin, where --log and --record give\n"
                               "PREFIX; a day's file that is there is gone on in");
    cli::addValue<std::uint64_t>(app, "--keep-days", o.keepDays, readKeepDays, "N",
                                 "with --output-dir: keep the files of the last N days, today's\n"
                                 "among them, and delete older ones");
    cli::addValue<double>(app, "--every", o.every, cli::readPositiveSeconds, "S",
                          "one CSV row per S seconds instead of one per sample: count, mean,\n"
                          "min and max (time,count,x_mean,x_min,x_max,...)");
    cli::addValue<std::string>(app, "--mqtt", o.mqtt, readMqttUrl, "URL",
                               "also publish to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX\n"
                               "or mqtts://... (TLS); topics PREFIX/status, PREFIX/sensor,\n"
                               "PREFIX/tilt and PREFIX/alarm. The password comes from\n"
                               "ORVANE_MQTT_PASSWORD or --mqtt-password-file, never the URL");
    cli::addValue<std::string>(app, "--mqtt-password-file", o.mqttPasswordFile, cli::readText,
                               "FILE", "the broker's password: the file's first line");
    cli::addValue<std::string>(app, "--mqtt-cafile", o.mqttCafile, cli::readText, "FILE",
                               "the certificate authority of an mqtts:// broker");
    cli::addValue<std::string>(app, "--mqtt-cert", o.mqttCert, cli::readText, "FILE",
                               "this client's certificate");
    cli::addValue<std::string>(app, "--mqtt-key", o.mqttKey, cli::readText, "FILE",
                               "this client's key");
    cli::addValue<double>(app, "--mqtt-interval", o.mqttInterval, cli::readPositiveSeconds, "S",
                          "one PREFIX/tilt message per S seconds: count, mean, min, max");
    // parseAlarm checks only the text here; whether the geometry has the height or tolerance it
    // needs is checked in checkAcquisitionOptions.
    cli::addValue<AlarmOptions>(app, "--alarm", o.alarm, cli::readWith<AlarmOptions, parseAlarm>,
                                "DEG[:CLEAR]|MMmm[:MMmm]|tolerance",
                                "raise an alarm when the total tilt stays above DEG (or the\n"
                                "displacement d above MM, or d above the tolerance) for\n"
                                "--alarm-hold S seconds, and clear it below CLEAR (default DEG -\n"
                                "0.25, MM and the tolerance less 10 %); said on standard error\n"
                                "and on PREFIX/alarm; a stale or lost sensor neither raises nor\n"
                                "clears it, and the hold starts again after it");
    cli::addValue<double>(app, "--alarm-hold", o.alarmHold, cli::readSeconds, "S",
                          "how long the alarm's threshold must be passed (default 0)");
    cli::addValue<double>(app, "--height", o.geometry.height, cli::readWith<double, parseHeight>,
                          "M",
                          "the sensor's height above the tower's base in metres: adds the\n"
                          "displacement from plumb dx_mm, dy_mm, d_mm");
    cli::addValue<Tolerance>(app, "--tolerance", o.geometry.tolerance,
                             cli::readWith<Tolerance, parseTolerance>, "1/N|MM",
                             "the allowed displacement: a fraction of the height (1/400) or\n"
                             "millimetres; needs --height");
    cli::addValue<double>(app, "--azimuth", o.geometry.azimuth, cli::readWith<double, parseAzimuth>,
                          "DEG",
                          "the compass bearing of the view's +X axis as mounted: adds the\n"
                          "lean's bearing");
}

// The checks run in a fixed order and stop at the first failure, so only one line is ever
// reported. The alarm levels are computed here only to catch a missing --height or --tolerance
// before anything opens. They are then discarded, and startOutputs computes them again with the
// hold.
bool checkAcquisitionOptions(const AcquisitionOptions& options, std::string& error) {
    if (!checkGeometry(options.geometry, error))
        return false;
    if (options.force && options.append) {
        error = "--force and --append: overwrite or go on, not both";
        return false;
    }
    if (options.keepDays && !options.outputDir) {
        error = "--keep-days needs --output-dir";
        return false;
    }
    // With --output-dir, the --log and --record values are file-name prefixes, so at least one of
    // them must be given.
    if (options.outputDir && !options.log && !options.record) {
        error = "--output-dir needs --log or --record (the files' prefix)";
        return false;
    }
    if (options.alarm) {
        AlarmLevels levels;
        if (!alarmLevels(*options.alarm, options.geometry, levels, error))
            return false;
    }
    return true;
}

// recorder_ receives recording_ by reference. recording_ is declared before recorder_, so it
// already exists when the recorder is built.
Acquisition::Acquisition(FrameDecoder& decoder, TowerMonitor& monitor, RunControl& control)
    : decoder_(decoder), monitor_(monitor), control_(control), recorder_(decoder, recording_) {}

// close() returns at once if it already ran, so destroying the object after an explicit close()
// does nothing more.
Acquisition::~Acquisition() {
    close();
}

Acquisition::Opened Acquisition::open(const AcquisitionOptions& options, Program program,
                                      std::string& error) {
    // Created before any check can fail, so outputs() has an object to return after any call to
    // open().
    outputs_ = std::make_unique<Outputs>(control_, Outputs::Clock::now());
    // Refused before the device is opened: a file that is there stays untouched.
    if (options.record &&
        !OutputFile::check(fileSpec(options, *options.record, "--record", ".bin"), error))
        return Opened::Failed;
    if (options.log && !OutputFile::check(fileSpec(options, *options.log, "--log", ".csv"), error))
        return Opened::Failed;

    platform::DeviceSelection selection;
    std::string deviceError;
    // --device wins; otherwise the environment is read here, once per open().
    const char* text = options.device ? options.device->c_str() : std::getenv("ORVANE_DEVICE");
    // A bad device text yields NoSensor rather than Failed. The text is printed to standard error
    // here and `error` stays untouched; no file has been created yet.
    if (!platform::parseDeviceSelection(text, selection, deviceError)) {
        std::fprintf(stderr, "%s\n", deviceError.c_str());
        return Opened::NoSensor;
    }
    platform::useDevice(selection);

    // The chain is wired from its end towards the link: decoder to monitor, then recorder to
    // decoder (or to nothing when not recording), all before openLink is called.
    decoder_.setDownstream(&monitor_);
    recorder_.setDownstream(options.record ? &decoder_ : nullptr);
    recorder_.applyPendingDownstream();
    // When recording, the link feeds the recorder, whose downstream is the decoder; otherwise the
    // link feeds the decoder directly.
    Stage* const consumer = options.record ? static_cast<Stage*>(&recorder_) : &decoder_;
    // On failure the process-wide receive buffer is detached from this run's stages, as close()
    // also does. NoSensor is returned with no file created, because files are opened only after
    // this point.
    if (!openLink(consumer, kDeviceIndex, kBaudRate)) {
        receiveBuffer.setDownstream(nullptr);
        receiveBuffer.applyPendingDownstream();
        return Opened::NoSensor;
    }
    // Tells close() that closeLink() is needed; on the failure paths above it stays false.
    linkOpen_ = true;

    std::optional<std::string> createdRecording;
    if (options.record) {
        // A write failure on the writer's thread ends the run through control_.
        recording_.onFailure = [this](const std::string& why) { control_.fail(why); };
        const OutputFileSpec files = fileSpec(options, *options.record, "--record", ".bin");
        // Whether the file existed is noted before opening, and for single files only, because
        // daily files are never removed on failure.
        const bool existed = !files.directory && std::filesystem::exists(files.path);
        if (!recording_.open(files, error)) {
            close();
            return Opened::Failed;
        }
        recordingOpen_ = true;
        // Only a single file that this run created is remembered for removal. A file that existed,
        // whether appended to or overwritten, is left in place.
        if (!existed && !files.directory)
            createdRecording = recording_.path();
    }
    // close() runs before the removal, so the writer thread has been joined and the file closed by
    // the time it is deleted.
    if (!startOutputs(options, program, error)) {
        close();
        // Nothing left behind: a recording this run created goes again (one appended to keeps
        // what it held).
        if (createdRecording)
            std::remove(createdRecording->c_str());
        return Opened::Failed;
    }
    return Opened::Ok;
}

// Every sink is prepared before any is added, so a failure returns with outputs_ still holding
// none. The one MqttPublisher is shared by the StatusSink and the MqttSink.
bool Acquisition::startOutputs(const AcquisitionOptions& options, Program program,
                               std::string& error) {
    const bool headless = program == Program::Headless;
    std::shared_ptr<MqttPublisher> mqtt;
#ifdef ORVANE_HAVE_MQTT
    if (options.mqtt) {
        MqttOptions mqttOptions;
        if (!parseMqttUrl(*options.mqtt, mqttOptions, error))
            return false;
        // A password goes with a user; a broker without users needs none (and a service's
        // --mqtt-password-file may then name a credential that is not there).
        if (!mqttOptions.user.empty() &&
            !readMqttPassword(options.mqttPasswordFile, mqttOptions.password, error))
            return false;
        // File options that are not given become empty strings.
        mqttOptions.cafile = options.mqttCafile.value_or("");
        mqttOptions.cert = options.mqttCert.value_or("");
        mqttOptions.key = options.mqttKey.value_or("");
        mqtt = std::make_shared<MqttPublisher>();
        if (!mqtt->configure(mqttOptions, error))
            return false;
    }
#endif
    // The hold comes from --alarm-hold, 0 when absent, which parseAlarm never sees, so the levels
    // are computed again here with it.
    std::optional<AlarmLevels> alarm;
    if (options.alarm) {
        AlarmOptions a = *options.alarm;
        a.hold = options.alarmHold.value_or(0.0);
        AlarmLevels levels;
        if (!alarmLevels(a, options.geometry, levels, error))
            return false;
        alarm = levels;
    }

    std::unique_ptr<OutputFile> csvFile;
    // Without --log, fresh stays true. With --log, OutputFile::open sets it, and the value is
    // passed to the CsvSink.
    bool fresh = true;
    if (options.log) {
        csvFile = std::make_unique<OutputFile>();
        // The file is opened with the current wall-clock time, which picks the day's file under
        // --output-dir.
        if (!csvFile->open(fileSpec(options, *options.log, "--log", ".csv"), unixNow(), fresh,
                           error))
            return false;
    }
    const double startUnix = unixNow();
    // Status first: at the end, the alarm's last word goes out before MQTT stops.
    if (headless || alarm)
        outputs_->add(std::make_unique<StatusSink>(alarm, mqtt, startUnix, headless), kStatusQueue);
    // With --log the CSV goes to the file. A headless run without --log uses the file-less CsvSink
    // (standard output, as the header says). A window without --log gets no CSV sink at all.
    if (csvFile)
        outputs_->add(std::make_unique<CsvSink>(std::move(csvFile), fresh, options.geometry,
                                                options.every, control_),
                      kCsvQueue);
    else if (headless)
        outputs_->add(std::make_unique<CsvSink>(options.geometry, options.every, control_),
                      kCsvQueue);
#ifdef ORVANE_HAVE_MQTT
    // MQTT is added last, after the status sink that shares its publisher.
    if (mqtt)
        outputs_->add(
            std::make_unique<MqttSink>(mqtt, options.mqttInterval, options.geometry, control_),
            kMqttQueue);
#endif
    return true;
}

// The link is closed first so no more bytes reach the stages. Then the receive buffer is detached,
// each output gets up to kFinishEach to drain, and the recording is closed last.
void Acquisition::close() {
    // closed_ makes later calls, such as the destructor's after an explicit close(), return at
    // once.
    if (closed_)
        return;
    closed_ = true;
    if (linkOpen_) {
        closeLink();
        linkOpen_ = false;
    }
    // The process-wide receive buffer must not point at this run's stages once they are gone.
    receiveBuffer.setDownstream(nullptr);
    receiveBuffer.applyPendingDownstream();
    if (outputs_) {
        // finish returns how many readings were still queued when it stopped waiting; any left
        // over fail the run with their count.
        if (const std::size_t left = outputs_->finish(kFinishEach); left > 0)
            control_.fail("an output did not end in time; " + counted(left, "reading", "readings") +
                          " it held are lost");
    }
    // recording_.close() returns false for a failure at any time, including one already passed on
    // through onFailure; this report is skipped while control_.ending() is true.
    if (recordingOpen_ && !recording_.close() && !control_.ending())
        control_.fail(recording_.error());
}

} // namespace orvane
