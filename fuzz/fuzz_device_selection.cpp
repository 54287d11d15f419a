// The device choice as ORVANE_DEVICE or --device gives it: the whole input is the text (up to a
// NUL byte, as the environment holds it). An accepted choice is parsed further as the program
// does when it opens it: the simulated sensor's options, a replay's file and options.
//
// Aborts when a refusal says nothing or does not name ORVANE_DEVICE, when an accepted choice does
// not keep its text or its parts disagree with it, and when the options read from it break the
// limits their parsers promise.
#include "fuzz/fuzz_check.h"
#include "platform/device_selection.h"
#include "sim/replay_sensor.h"
#include "sim/sim_options.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using orvane::fuzz::check;

using orvane::platform::DeviceSelection;

void checkSimOptions(const std::string& text) {
    orvane::sim::SimOptions options;
    std::string error;
    if (!orvane::sim::parseSimOptions(text, options, error)) {
        check(error.rfind("sim option ", 0) == 0);
        return;
    }
    check(error.empty());
    check(std::fabs(options.leanX) < 90.0 && std::fabs(options.leanY) < 90.0);
    check(options.rate >= orvane::sim::kMinRate && options.rate <= orvane::sim::kMaxRate);
    check(options.noise >= 0.0 && std::isfinite(options.noise));
    check(options.period > 0.0 && options.period <= orvane::sim::kMaxSeconds);
    check(!options.replugAfter || options.unplugAfter);
    check(!options.mode || (*options.mode > 0.0 && *options.mode < options.rate / 2.0));
    check(options.wind == 0.0 || options.mode);
}

void checkReplay(const std::string& text) {
    orvane::sim::ReplayOptions options;
    std::string error;
    if (!orvane::sim::parseReplayOptions(text, options, error)) {
        check(!error.empty());
        return;
    }
    check(!options.path.empty());
    check(options.rate >= orvane::sim::kMinRate && options.rate <= orvane::sim::kMaxRate);
    // The path is what is left once the trailing options are taken off.
    check(text.rfind(options.path, 0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* const value = input.c_str(); // ends at the first NUL, as a C string does
    const std::string text = value;

    DeviceSelection selection;
    std::string error;
    if (!orvane::platform::parseDeviceSelection(value, selection, error)) {
        check(error.rfind("ORVANE_DEVICE=", 0) == 0);
        return 0;
    }
    check(error.empty());
    check(selection.text == text);
    switch (selection.kind) {
    case DeviceSelection::Kind::Ftdi:
        // By number or by serial number, never both.
        if (!selection.ftdiSerial.empty()) {
            check(text == "ftdi:serial=" + selection.ftdiSerial);
            check(selection.ftdiIndex == -1);
        } else {
            check(text.empty() || text == "ftdi" ||
                  (text.rfind("ftdi:", 0) == 0 && selection.ftdiIndex >= 0));
        }
        check(selection.ftdiIndex >= -1);
        break;
    case DeviceSelection::Kind::Tty:
        check(!selection.ttyPath.empty() && "tty:" + selection.ttyPath == text);
        break;
    case DeviceSelection::Kind::Sim:
        check(text == "sim" || "sim:" + selection.simOptions == text);
        checkSimOptions(selection.simOptions);
        break;
    case DeviceSelection::Kind::Replay:
        check(!selection.replay.empty() && "replay:" + selection.replay == text);
        checkReplay(selection.replay);
        break;
    }
    return 0;
}
