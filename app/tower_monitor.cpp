#include "app/tower_monitor.h"

#include "link/link_clock.h"
#include "link/sensor_link.h"
#include "sensor/frame_decoder.h"
#include "sensor/reference_frame.h"
#include "sensor/tilt_readout.h"
#include "sensor/view_rotation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

std::uint16_t pollCountdown = 0;

namespace {

constexpr std::uint16_t kCountdownStart = 4;
// Hysteresis on u, the cosine of the total tilt (a float, compared as is with these doubles): the
// close view is entered below a tilt of about 4.44 degrees and left above about 8.11 degrees.
constexpr double kEnterCloseView = 0.997;
constexpr double kLeaveCloseView = 0.99;
constexpr double kHalfDegreeInRadians = 0.008726646259971648;

// Results are not examined: a lost command is answered by the next pass.
void send(const char* command) {
    sendCommand(ByteBuffer(command));
}

} // namespace

const char* readingStateName(ReadingState state) {
    switch (state) {
    case ReadingState::Live:
        return "live";
    case ReadingState::Stale:
        return "stale";
    case ReadingState::Lost:
        return "lost";
    case ReadingState::Settling:
        break;
    }
    return "settling";
}

std::uint32_t TowerMonitor::settledSampleCount() {
    return firSettledSampleCount();
}

TowerMonitor::~TowerMonitor() noexcept {
    stop();
    renderer.release();
}

void TowerMonitor::setHeadlessPicture(std::int32_t width, std::int32_t height) {
    headlessWidth_ = width;
    headlessHeight_ = height;
}

bool TowerMonitor::wouldLeaveCloseView(float x, float y) const {
    if (headlessWidth_ > 0)
        return markerOutsidePicture(headlessWidth_, headlessHeight_, kCloseView.scale, x, y);
    return renderer.wouldClip(x, y);
}

void TowerMonitor::selectWideView() {
    renderer.applyPreset(kWideView);
    closeView = false;
}

void TowerMonitor::selectCloseView() {
    renderer.applyPreset(kCloseView);
    closeView = true;
}

void TowerMonitor::updateViewRotation() {
    const double half = static_cast<double>(viewAngle.load()) * kHalfDegreeInRadians;
    setViewRotation(
        {static_cast<float>(std::cos(half)), 0.0f, static_cast<float>(std::sin(half)), 0.0f});
}

void TowerMonitor::put(const ByteBuffer& block) {
    switch (classifyReference(block, referenceTaken)) {
    case ReferenceFrame::Refused:
        // Taken, it would halve every tilt for the rest of the run; the loop asks "c" again.
        return;
    case ReferenceFrame::Repeated:
        // The reconnect's "c" is answered; the reply never reaches the filter.
        ++referenceReplies;
        signalDone(1);
        return;
    case ReferenceFrame::First:
        ++referenceReplies;
        break;
    case ReferenceFrame::None:
        break;
    }
    TiltEstimator::put(block);
}

void TowerMonitor::beginStartUp() {
    pollCountdown = kCountdownStart;
    send("se");
    eFrameSeen = false;
    linkState = kSeeking;
    idlePasses = 0;
    referenceRepliesAtOpen = referenceReplies;
}

void TowerMonitor::run() {
    // A stop request ends the link's waits between two reads.
    linkKeepGoing = &running;
    beginStartUp();
    setViewRotation({1.0f, 0.0f, 0.0f, 0.0f});
    if (running) {
        do {
            runPass();
            ++passes;
            if (readings().state == ReadingState::Live &&
                linkClock->now() - lastSampleAt > kStaleAfter)
                setReadingState(ReadingState::Stale);
        } while (running);
    }
    const std::atomic<bool>* mine = &running;
    linkKeepGoing.compare_exchange_strong(mine, nullptr);
}

void TowerMonitor::notifyLink(bool connected) {
    if (ReadoutSink* sink = dialog.load())
        sink->linkChanged(connected);
}

void TowerMonitor::setReadingState(ReadingState state) {
    ReadingState before;
    {
        std::lock_guard<std::mutex> lock(readingsMutex_);
        before = published_.state;
        published_.state = state;
    }
    if (before != state)
        readingStateChanged(state);
}

void TowerMonitor::readingStateChanged(ReadingState state) {
    if (state == ReadingState::Lost)
        renderer.clearTrail(); // no path is known across the outage
    if (state != ReadingState::Live) {
        // Drawn as before the first reading: black, where it last was.
        renderer.changeLiveMarker([](ViewMarker m) {
            m.colour = 0;
            return m;
        });
    }
    if (ReadoutSink* sink = dialog.load()) {
        sink->stateChanged(state);
        sink->refreshReadouts();
    }
}

void TowerMonitor::turnLiveMarker(float degrees) {
    const double a = static_cast<double>(degrees) * (std::numbers::pi / 180.0);
    renderer.changeLiveMarker([a](ViewMarker m) {
        const double x = m.x, y = m.y;
        return ViewMarker{static_cast<float>(x * std::cos(a) - y * std::sin(a)),
                          static_cast<float>(x * std::sin(a) + y * std::cos(a)), m.colour};
    });
    renderer.turnTrail(degrees);
}

void TowerMonitor::reconnect() {
    const auto tried = linkClock->now();
    if (reopenLink()) {
        notifyLink(true);
        // Back, but with nothing new to show until the start-up exchange brings samples.
        setReadingState(ReadingState::Settling);
        beginStartUp();
        return;
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(linkClock->now() - tried);
    pauseLink(kReopenIntervalMs - static_cast<std::int32_t>(spent.count()));
}

void TowerMonitor::runPass() {
    // Only a device that is gone counts as lost (see deviceGone): a sensor that is there but
    // silent is asked again as the loop always does, never reopened in a loop.
    if (linkState != kReconnecting && linkLost()) {
        linkState = kReconnecting;
        notifyLink(false);
        setReadingState(ReadingState::Lost);
    }
    if (linkState == kReconnecting) {
        reconnect();
        return;
    }
    beginExchange();
    receiveReply(0);
    if (linkState == kSeeking) {
        if (referenceTaken && referenceReplies != referenceRepliesAtOpen) {
            send("g");
            linkState = kStreaming;
        } else if (eFrameSeen) {
            send("c");
        } else {
            send("se");
        }
        return;
    }
    if (sampleCount != lastSampleCount) {
        idlePasses = 0;
        processNewSample();
        return;
    }
    // An idle pass. The countdown alone would repeat "g" only once it has come back to exactly
    // 0, which after a long stream takes up to 65,536 passes; a run of idle passes asks too.
    pollCountdown = static_cast<std::uint16_t>(pollCountdown - 1);
    ++idlePasses;
    if (pollCountdown == 0 || idlePasses >= kIdlePassesBeforeRepoll) {
        send("g");
        pollCountdown = kCountdownStart;
        idlePasses = 0;
    }
}

void TowerMonitor::processNewSample() {
    const TiltReadout readout = readTilt(tiltVector, offAxisMeasure);
    lastSampleCount = sampleCount;
    lastSampleAt = linkClock->now();
    // See settledSampleCount: before that the filter's output may point the wrong way.
    const bool trusted = sampleCount >= settledSampleCount();

    // At most one switch per sample; u stays a float, the thresholds are doubles. The close view
    // is also left as soon as the live marker would fall outside its picture (about 5.6 degrees
    // where the hysteresis alone would keep it up to 8.1): entering at 4.44 degrees keeps a band
    // between the two, so the views do not flicker.
    const double u = readout.u;
    if (trusted) {
        if (closeView) {
            if (!(u >= kLeaveCloseView) || wouldLeaveCloseView(readout.markerX, readout.markerY))
                selectWideView();
        } else if (u > kEnterCloseView) {
            selectCloseView();
        }
    }

    TowerReadings next;
    next.sampleCount = lastSampleCount;
    next.markerX = readout.markerX;
    next.markerY = readout.markerY;
    next.angleX = readout.angleX;
    next.angleY = readout.angleY;
    next.totalTilt = readout.totalTilt;
    next.markerColour = readout.markerColour;
    next.closeView = closeView;
    next.state = trusted ? ReadingState::Live : ReadingState::Settling;
    const ReadingState before = publish(next);

    if (trusted) {
        renderer.setMarker(next.markerX, next.markerY, next.markerColour, true);
        // The angle this sample was turned by, which a rotate press may already have changed.
        if (renderer.keepsTrail())
            renderer.extendTrail(
                next.markerX, next.markerY, viewAngleOf(appliedViewRotation),
                std::chrono::duration<double>(lastSampleAt.time_since_epoch()).count());
    }
    if (before != next.state)
        readingStateChanged(next.state);

    pollCountdown = static_cast<std::uint16_t>(pollCountdown - 1);
    ReadoutSink* sink = dialog.load();
    if (!sink)
        return;
    if (pollCountdown % 2 == 0)
        sink->refreshReadouts();
    sink->sampleProcessed(next);
}

ReadingState TowerMonitor::publish(const TowerReadings& next) {
    std::lock_guard<std::mutex> lock(readingsMutex_);
    const ReadingState before = published_.state;
    published_ = next;
    return before;
}

TowerReadings TowerMonitor::readings() const {
    std::lock_guard<std::mutex> lock(readingsMutex_);
    return published_;
}

} // namespace orvane
