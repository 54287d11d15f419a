// `orvane decode`: replays a recording of what a sensor sent through the viewer's frame decoder
// and tilt estimator, and prints every accepted sample as CSV.

#include "app/command_line.h"
#include "sensor/frame_decoder.h"
#include "sensor/reference_frame.h"
#include "sensor/tilt_estimator.h"
#include "sensor/tilt_readout.h"
#include "sensor/view_rotation.h"
#include "tools/subcommand.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::tools {
namespace {

constexpr const char* kDescription =
    "Decodes raw bytes recorded from the sensor (replies, frames and noise in any mix) with the\n"
    "viewer's arithmetic and prints one CSV line per accepted sample:\n"
    "  sample,t0,t1,t2,off_axis,angle_x,angle_y,total_tilt\n"
    "FILE '-' or no FILE reads standard input.";

// Same block size as a device read.
constexpr std::size_t kBlockSize = 512;

// A finite decimal number and nothing else (no leading blanks, no trailing characters).
bool readAngle(std::string_view option, std::string_view text, float& value, std::string& error) {
    const std::string copy(text);
    if (copy.empty()) {
        error = std::string(option) + " needs a value";
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(copy.c_str(), &end);
    if (std::strchr(" \t\n\v\f\r", copy.front()) || *end != '\0' || errno == ERANGE ||
        !std::isfinite(parsed)) {
        error = std::string(option) + " " + copy + ": expected degrees, a finite number";
        return false;
    }
    value = parsed;
    return true;
}

// The estimator with a CSV line for every sample it accepts. Output stops at the first failed
// write; the caller checks `writeFailed`.
class CsvEstimator : public TiltEstimator {
public:
    void put(const ByteBuffer& block) override {
        // As the loop takes them: a refused or repeated reference is no sample.
        if (keptFromEstimator(block, referenceTaken))
            return;
        const std::uint32_t before = sampleCount;
        TiltEstimator::put(block);
        if (sampleCount == before || writeFailed)
            return;
        int written = 0;
        if (raw) {
            // The sample the estimator has just put into its ring.
            const AccelSample& s = ringCursor == ringBegin ? ringEnd[-1] : ringCursor[-1];
            written = std::printf("%lu,%.6f,%.6f,%.6f\n", static_cast<unsigned long>(sampleCount),
                                  static_cast<double>(s.c0), static_cast<double>(s.c1),
                                  static_cast<double>(s.c2));
        } else {
            const TiltReadout r = readTilt(tiltVector, offAxisMeasure);
            // The sample number as an integer: "%.9g" would round counts from 1e9 up.
            written =
                std::printf("%lu,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n",
                            static_cast<unsigned long>(sampleCount), tiltVector[0], tiltVector[1],
                            tiltVector[2], offAxisMeasure, r.angleX, r.angleY, r.totalTilt);
        }
        if (written < 0) {
            writeFailed = true;
            writeErrno = errno;
        }
    }

    bool raw = false;
    bool writeFailed = false;
    int writeErrno = 0;
};

// Ends quietly when the reader has gone away; any other failure to write is reported.
int finishOutput(bool failed, int error) {
    if (!failed && std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return kExitOk;
    if (error == EPIPE)
        return kExitOk;
    std::fprintf(stderr, "orvane decode: standard output: %s\n", std::strerror(error));
    return kExitFailure;
}

int runDecode(std::span<char* const> args) {
    CLI::App app(kDescription, "orvane decode");
    cli::configure(app);
    cli::setSynopsis(app, "orvane decode [FILE|-] [--view-angle DEG] [--raw]");
    std::optional<std::string> file;
    std::optional<float> angle;
    bool raw = false;
    app.add_option("FILE", file, "the recording; '-' or none: standard input")->type_name("");
    cli::addValue<float>(app, "--view-angle", angle, readAngle, "DEG",
                         "turn the view by DEG degrees about the tower axis, as the rotate\n"
                         "buttons do (default 0)");
    cli::addFlag(app, "--raw", raw,
                 "print the unfiltered components in g as the filter takes them\n"
                 "instead, same sample numbers: sample,c0,c1,c2 (the view angle does\n"
                 "not turn them)");
    if (const std::optional<int> status = cli::parseCommand(app, args))
        return *status;
    const float viewAngle = angle.value_or(0.0f);
    const char* path = file ? file->c_str() : nullptr;

    const bool fromStdin = !path || std::string_view(path) == "-";
    const char* name = fromStdin ? "standard input" : path;
    std::FILE* in = fromStdin ? stdin : std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "orvane decode: cannot open %s: %s\n", name, std::strerror(errno));
        return kExitUsage;
    }
    ignoreBrokenPipe();

    FrameDecoder decoder;
    CsvEstimator estimator;
    decoder.setDownstream(&estimator);
    estimator.setViewRotation(viewRotationForAngle(viewAngle));
    estimator.raw = raw;

    bool failed = std::fputs(raw ? "sample,c0,c1,c2\n"
                                 : "sample,t0,t1,t2,off_axis,angle_x,angle_y,total_tilt\n",
                             stdout) < 0;
    int writeError = failed ? errno : 0;
    std::uint8_t block[kBlockSize];
    int readError = 0;
    while (!failed && !estimator.writeFailed) {
        errno = 0;
        const std::size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0)
            decoder.put(ByteBuffer(block, static_cast<std::uint32_t>(n)));
        if (n < sizeof block) {
            if (std::ferror(in))
                readError = errno ? errno : EIO;
            break;
        }
    }
    if (estimator.writeFailed) {
        failed = true;
        writeError = estimator.writeErrno;
    }
    if (!fromStdin)
        std::fclose(in);
    if (readError && !failed) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvane decode: cannot read %s: %s\n", name, std::strerror(readError));
        return kExitUsage;
    }
    return finishOutput(failed, writeError);
}

const SubcommandRegistration
    registration({"decode", "decode recorded sensor bytes to CSV tilt samples", runDecode});

} // namespace
} // namespace orvane::tools
