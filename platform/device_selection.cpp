/*
 * Turns a device choice into a DeviceSelection by testing its prefixes in turn: the ftdi forms,
 * then tty:, sim and replay:. Anything else, or a prefix with nothing usable after it, is refused
 * with one error line listing every accepted form.
 */
#include "platform/device_selection.h"

#include <charconv>
#include <string_view>

namespace orvane::platform {

// Fills a local copy, so `selection` is left untouched on every refusal and replaced whole only on
// success.
bool parseDeviceSelection(const char* value, DeviceSelection& selection, std::string& error) {
    DeviceSelection parsed;
    const std::string_view text = value ? value : "";
    parsed.text = std::string(text);
    // Unset (null) and plain ftdi leave ftdiIndex at -1, so the device number passed to FT_Open
    // counts.
    if (text.empty() || text == "ftdi") {
        parsed.kind = DeviceSelection::Kind::Ftdi;
    } else if (text.starts_with("ftdi:serial=")) {
        // A serial number is whatever the bridge's USB string says, commas and all.
        parsed.kind = DeviceSelection::Kind::Ftdi;
        // Tested before plain ftdi:, which would reject the name as a bad number; 12 is the
        // prefix's length.
        parsed.ftdiSerial = std::string(text.substr(12));
        if (parsed.ftdiSerial.empty()) {
            error = "ORVANE_DEVICE=" + std::string(text) +
                    ": give the bridge's USB serial number (ftdi:serial=S; orvane devices lists "
                    "them)";
            return false;
        }
    } else if (text.starts_with("ftdi:")) {
        const std::string_view digits = text.substr(5);
        int index = -1;
        // from_chars takes no plus sign or spaces, and every digit must be used: ftdi:2 gives 2,
        // while ftdi:2x, ftdi:+2, ftdi:-1 and an overflowing number all fail.
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
            index < 0) {
            error = "ORVANE_DEVICE=" + std::string(text) +
                    ": the FTDI device number must be a whole number from 0 (ftdi:N), or give "
                    "its serial number (ftdi:serial=S)";
            return false;
        }
        parsed.kind = DeviceSelection::Kind::Ftdi;
        parsed.ftdiIndex = index;
    } else if (text.starts_with("tty:") && text.size() > 4) {
        // A bare tty: or replay: falls through to the error.
        parsed.kind = DeviceSelection::Kind::Tty;
        parsed.ttyPath = std::string(text.substr(4));
    } else if (text == "sim" || text.starts_with("sim:")) {
        parsed.kind = DeviceSelection::Kind::Sim;
        // sim: with nothing after it gives the same empty options as plain sim.
        parsed.simOptions = text == "sim" ? std::string() : std::string(text.substr(4));
    } else if (text.starts_with("replay:") && text.size() > 7) {
        parsed.kind = DeviceSelection::Kind::Replay;
        parsed.replay = std::string(text.substr(7));
    } else {
        error = "ORVANE_DEVICE=" + std::string(text) +
                " is not understood; accepted: unset or ftdi (first FTDI device), ftdi:N, "
                "ftdi:serial=S (the FTDI device with USB serial number S), "
                "tty:PATH (a serial tty), sim or sim:key=value,... (the simulated sensor), "
                "replay:FILE[,rate=HZ][,loop] (a recording)";
        return false;
    }
    selection = parsed;
    return true;
}

} // namespace orvane::platform
