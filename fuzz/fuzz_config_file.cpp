// The option files of `orvane monitor --config` (and the service's /etc/orvane/NAME.conf): the
// input as a file's text, read with the monitor's own options, and the arguments it stands for
// read by them again.
//
// Aborts when a refused file says nothing or says it on more than one line or without its line
// number, and when the arguments of a file that was taken are refused.
#include "app/acquisition.h"
#include "app/command_line.h"
#include "app/config_file.h"
#include "fuzz/fuzz_check.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::fuzz::check;

namespace cli = orvane::cli;

// As `orvane monitor` builds its command line.
struct Monitor {
    CLI::App app{"fuzz", "orvane monitor"};
    orvane::AcquisitionOptions options;
    std::optional<std::uint64_t> count;
    std::optional<double> seconds;
    std::optional<std::string> config;

    Monitor() {
        cli::configure(app);
        cli::addValue<std::string>(app, "--config", config, cli::readText, "FILE", "");
        orvane::addAcquisitionOptions(app, options);
        cli::addValue<std::uint64_t>(app, "--count", count, cli::readCount, "N", "");
        cli::addValue<double>(app, "--seconds", seconds, cli::readSeconds, "S", "");
    }
};

std::string parse(const std::vector<std::string>& args) {
    Monitor m;
    std::string message;
    return cli::parse(m.app, args, message) == cli::Outcome::Run ? std::string() : message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Monitor keys;
    std::vector<std::string> arguments;
    std::string error;
    const std::vector<std::string> commandLine{"--count", "1"};
    if (!orvane::readConfig(text, "tower7.conf", orvane::keysOf(keys.app), parse, commandLine,
                            arguments, error)) {
        check(error.rfind("tower7.conf:", 0) == 0);
        check(error.find('\n') == std::string::npos);
        return 0;
    }
    // What the file stands for, with the command line after it, is a command line that is taken.
    arguments.insert(arguments.end(), commandLine.begin(), commandLine.end());
    check(parse(arguments).empty());
    return 0;
}
