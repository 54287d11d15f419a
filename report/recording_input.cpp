/*
 * Replays a recording file through a FrameDecoder in fixed blocks and reports each new sample
 * through callbacks. WatchingEstimator sits under the decoder as a TiltEstimator. It times samples
 * by counting sample frames at the given rate and reads the raw sample the estimator has just
 * stored. Once the filter has settled it adds the tilt. A lone kReplyE after frames have been seen
 * signals a restart.
 */
#include "report/recording_input.h"

#include "sensor/fir_coefficients.h"
#include "sensor/frame_decoder.h"
#include "sensor/reference_frame.h"
#include "sensor/tilt_estimator.h"
#include "sensor/tilt_readout.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvane::report {
namespace {

// Same block size as a device read.
constexpr std::size_t kBlockSize = 512;

class WatchingEstimator : public TiltEstimator {
public:
    WatchingEstimator(double rate, const RecordingCallbacks& callbacks)
        : period_(1.0 / rate), callbacks_(callbacks) {}

    void put(const ByteBuffer& block) override {
        // A one-byte kReplyE counts as a restart only after some sample frame; one before any
        // frame does not.
        if (block.length == 1 && block.data[0] == kReplyE && framesSeen_ > 0 && callbacks_.restart)
            callbacks_.restart();
        // As the loop takes them: a refused or repeated reference is no sample.
        if (keptFromEstimator(block, referenceTaken))
            return;
        const bool sampleFrame = block.length >= kFrameSize && block.data[0] == kSampleType;
        const std::uint32_t before = sampleCount;
        TiltEstimator::put(block);
        if (!sampleFrame)
            return;
        // Time comes from the frame's position, taken before counting it, so the first sample
        // frame is at 0. At rate 50 the 101st is at 2.0 s. Frames that yield no new sample still
        // advance the clock.
        const double time = static_cast<double>(framesSeen_) * period_;
        ++framesSeen_;
        if (sampleCount == before || !callbacks_.sample)
            return;
        RecordedSample s;
        s.sample = sampleCount;
        s.time = time;
        // The sample the estimator has just put into its ring.
        const AccelSample& a = ringCursor == ringBegin ? ringEnd[-1] : ringCursor[-1];
        s.raw[0] = a.c0;
        s.raw[1] = a.c1;
        s.raw[2] = a.c2;
        // Until firSettledSampleCount samples have been seen, only the raw values are filled in.
        s.trusted = sampleCount >= firSettledSampleCount();
        if (s.trusted) {
            const TiltReadout r = readTilt(tiltVector, offAxisMeasure);
            // The "X^" box shows the negated angle about c0.
            s.x = -static_cast<double>(r.angleX);
            s.y = r.angleY;
            s.total = r.totalTilt;
        }
        callbacks_.sample(s);
    }

private:
    double period_;
    const RecordingCallbacks& callbacks_;
    std::uint64_t framesSeen_ = 0;
};

} // namespace

bool decodeRecording(const std::string& path, double rate, const RecordingCallbacks& callbacks,
                     std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    WatchingEstimator estimator(rate, callbacks);
    FrameDecoder decoder;
    decoder.setDownstream(&estimator);
    std::uint8_t block[kBlockSize];
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(block, 1, sizeof block, in.get());
        if (n > 0)
            decoder.put(ByteBuffer(block, static_cast<std::uint32_t>(n)));
        // A short read ends the replay, as an error only when the stream reports one.
        if (n < sizeof block) {
            if (std::ferror(in.get())) {
                error = path + ": " + std::strerror(errno ? errno : EIO);
                return false;
            }
            return true;
        }
    }
}

} // namespace orvane::report
