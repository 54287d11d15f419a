#pragma once

// One acquisition pipeline for the viewer and `orvane monitor`: from the device choice to the
// receive chain (link -> (recorder ->) decoder -> tower monitor) and from the loop's readings to
// the outputs (CSV, recording, status and alarm, MQTT), each on a thread of its own.

#include "app/alarm.h"
#include "app/async_file_writer.h"
#include "app/byte_recorder.h"
#include "app/outputs.h"
#include "app/run_control.h"
#include "sensor/tower_geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace orvane {

class FrameDecoder;
class MqttPublisher;
class TowerMonitor;

// The options the viewer and the monitor share, as their command lines give them.
struct AcquisitionOptions {
    std::optional<std::string> device;     // as ORVANE_DEVICE, which it overrides
    std::optional<std::string> log;        // the CSV, to a file (a prefix with outputDir)
    std::optional<std::string> record;     // the bytes received from the sensor (likewise)
    bool force = false;                    // overwrite an existing log or recording
    bool append = false;                   // go on in an existing log or recording
    std::optional<std::string> outputDir;  // one log and recording a day, in this directory
    std::optional<std::uint64_t> keepDays; // with outputDir: the days of files kept
    std::optional<double> every;           // CSV rows: one summary per this many seconds
    std::optional<std::string> mqtt, mqttPasswordFile, mqttCafile, mqttCert, mqttKey;
    std::optional<double> mqttInterval;
    std::optional<AlarmOptions> alarm;
    std::optional<double> alarmHold;
    TowerGeometry geometry;
};

// Adds the shared options to a command line.
void addAcquisitionOptions(CLI::App& app, AcquisitionOptions& options);
// What the options need of each other, after parsing. False with one line.
bool checkAcquisitionOptions(const AcquisitionOptions& options, std::string& error);

class Acquisition {
public:
    enum class Opened { Ok, NoSensor, Failed };
    // Queue limits: rows a slow output may fall behind before the oldest are dropped.
    static constexpr std::size_t kCsvQueue = 50000; // 33 min at 25 rows a second
    static constexpr std::size_t kStatusQueue = 10000;
    static constexpr std::size_t kMqttQueue = 5000;
    // How long the end of a run waits for each output.
    static constexpr std::chrono::milliseconds kFinishEach{2000};

    // `decoder` and `monitor` must outlive the acquisition; `control` hears how the run ends.
    Acquisition(FrameDecoder& decoder, TowerMonitor& monitor, RunControl& control);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Who runs the pipeline. Headless (orvane monitor): the CSV goes to standard output when
    // there is no --log, and standard error says when the sensor is lost and back. With a
    // window (the viewer): the window shows both.
    enum class Program { Headless, Window };

    // Picks the device (--device, else ORVANE_DEVICE, read now and once), opens it with the
    // chain wired, and only then creates the files and starts the outputs. NoSensor: nothing
    // was opened or created. Failed: `error` says why in one line, and nothing is left behind.
    Opened open(const AcquisitionOptions& options, Program program, std::string& error);

    // What the loop reports to (the monitor's `dialog`, or the window's forward).
    Outputs& outputs() { return *outputs_; }

    // After the worker has stopped: closes the link, lets every output finish and closes the
    // recording. Failures go to the RunControl. Idempotent.
    void close();

private:
    bool startOutputs(const AcquisitionOptions& options, Program program, std::string& error);

    FrameDecoder& decoder_;
    TowerMonitor& monitor_;
    RunControl& control_;
    std::unique_ptr<Outputs> outputs_;
    AsyncFileWriter recording_;
    ByteRecorder recorder_;
    bool recordingOpen_ = false;
    bool linkOpen_ = false;
    bool closed_ = false;
};

} // namespace orvane
