// The monitor's and the viewer's command lines: the input split at NUL bytes into arguments (at
// most 64), read by `orvane monitor`'s options (those the viewer shares, --count, --seconds) and
// by the viewer's; and the input up to its first NUL as a Windows command line, which the viewer
// splits itself.
//
// Aborts when a refused command line says nothing or says it on more than one line (whatever the
// arguments hold), when options that were read do not pass the check or fail it without a word,
// and when joining arguments into a Windows command line does not split back into them.
#include "app/acquisition.h"
#include "app/command_line.h"
#include "app/viewer_options.h"
#include "fuzz/fuzz_check.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::fuzz::check;

namespace cli = orvane::cli;

bool oneLine(const std::string& message) {
    if (message.empty())
        return false;
    for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// As `orvane monitor` builds its command line.
void parseAsMonitor(const std::vector<std::string>& args) {
    CLI::App app("fuzz", "orvane monitor");
    cli::configure(app);
    orvane::AcquisitionOptions options;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    orvane::addAcquisitionOptions(app, options);
    cli::addValue<std::uint64_t>(app, "--count", count, cli::readCount, "N", "");
    cli::addValue<double>(app, "--seconds", seconds, cli::readSeconds, "S", "");
    std::string message;
    switch (cli::parse(app, args, message)) {
    case cli::Outcome::Usage:
        check(oneLine(message));
        return;
    case cli::Outcome::Help:
        return;
    case cli::Outcome::Run:
        break;
    }
    check(message.empty());
    check(!seconds || (*seconds >= 0 && *seconds <= 1e9));
    std::string error;
    if (!orvane::checkAcquisitionOptions(options, error))
        check(!error.empty());
}

void parseAsViewer(const std::vector<std::string>& args) {
    orvane::ViewerOptions options;
    std::string message;
    const orvane::ViewerRequest request = orvane::parseViewerArguments(args, options, message);
    if (request == orvane::ViewerRequest::Usage)
        check(!message.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t at = 0; at <= input.size() && args.size() < 64;) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        args.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    if (size == 0)
        args.clear();
    parseAsMonitor(args);
    parseAsViewer(args);

    const std::vector<std::string> windows = orvane::splitWindowsCommandLine(input.c_str());
    parseAsViewer(windows);
    check(orvane::splitWindowsCommandLine(orvane::joinWindowsCommandLine(args).c_str()) == args);
    return 0;
}
