// `orvane devices`: what --device (and ORVANE_DEVICE) can name on this machine.
#include "tools/subcommand.h"

#ifndef _WIN32

#include "app/command_line.h"
#include "platform/device_list.h"

#include <cstdio>
#include <optional>

namespace orvane::tools {
namespace {

constexpr const char* kDescription =
    "Lists the devices the viewer and orvane monitor can open, one a line, each as --device\n"
    "(or ORVANE_DEVICE) takes it:\n"
    "  ftdi:N  serial=S  DESCRIPTION   an FTDI bridge through libftdi1; ftdi:serial=S names\n"
    "                                  the same one whatever the order of the cables\n"
    "  tty:PATH  (NODE)                a serial tty; PATH is its stable /dev/serial/by-id name\n"
    "                                  where udev made one\n"
    "A bridge that ftdi_sio drives shows as both. Exits with status 1 when there is none.";

// Parses the arguments first, returning early with the parser's status on help or a usage error.
// It then prints FTDI bridges before serial ttys, and fails when neither kind is found or standard
// output cannot be flushed.
int runDevices(std::span<char* const> args) {
    CLI::App app(kDescription, "orvane devices");
    cli::configure(app);
    cli::setSynopsis(app, "orvane devices");
    if (const std::optional<int> status = cli::parseCommand(app, args))
        return *status;
    const auto bridges = platform::listFtdiBridges();
    for (const auto& b : bridges) {
        // A bridge this user cannot open is still listed, by index and USB node only, since its
        // serial and description are not shown.
        if (!b.readable) {
            std::printf("ftdi:%d  (%s: this user may not open it; see the udev rule "
                        "60-orvane-ftdi.rules)\n",
                        b.index, b.usbNode.c_str());
            continue;
        }
        // An empty serial prints as "-" so the line keeps its three fields.
        std::printf("ftdi:%d  serial=%s  %s\n", b.index, b.serial.empty() ? "-" : b.serial.c_str(),
                    b.description.c_str());
    }
    const auto ttys = platform::listSerialTtys();
    for (const auto& t : ttys) {
        // A tty with no by-id name is listed by its node; one with several gets one line per name.
        if (t.byId.empty()) {
            std::printf("tty:%s\n", t.node.c_str());
            continue;
        }
        for (const auto& name : t.byId)
            std::printf("tty:%s  (%s)\n", name.c_str(), t.node.c_str());
    }
    // Unreadable bridges still count as found here, so listing only those exits 0.
    if (bridges.empty() && ttys.empty()) {
        std::fprintf(stderr, "orvane devices: no FTDI bridge and no serial tty found\n");
        return kExitFailure;
    }
    // The flush turns a buffered write failure into status 1.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

const SubcommandRegistration registration({"devices", "list the sensors' devices on this machine",
                                           runDevices});

} // namespace
} // namespace orvane::tools

#endif
