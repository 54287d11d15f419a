/*
 * Builds the viewer's command-line parser from the options shared with orvane monitor plus --trail
 * and --version, and turns arguments into a request. Help and usage text come from a freshly built
 * parser each time, and parsing fills a local set of options that reaches the caller only when the
 * result is Run. The Windows command-line split and join live here too, so that arguments pass
 * through WinMain unchanged.
 */
#include "app/viewer_options.h"

#include "app/command_line.h"

#include <string_view>

namespace orvane {
namespace {

constexpr const char* kDescription =
    "Shows how far the tower leans, live, from the sensor behind an FTDI USB-serial bridge.";
constexpr const char* kFooter =
    "Without options the viewer behaves as it always has. --log writes the CSV that\n"
    "orvane monitor prints, one row per reading shown as numbers; an existing file is\n"
    "kept unless --force is given.";

// Any failure, including one from readPositiveSeconds, is replaced by a single message naming the
// option and its text; "--trail 7200" passes the first check but fails the bound.
bool readTrail(std::string_view option, std::string_view text, double& value, std::string& error) {
    if (!cli::readPositiveSeconds(option, text, value, error) || value > kMaxViewerTrail) {
        error = std::string(option) + " " + std::string(text) +
                ": expected seconds above 0, at most 3600";
        return false;
    }
    return true;
}

struct ViewerApp {
    CLI::App app{kDescription, "orvane-viewer"};
    bool version = false;

    // The parser writes straight into the fields of `options`, so it must outlive no parse it was
    // built for.
    explicit ViewerApp(ViewerOptions& options) {
        cli::configure(app);
        cli::setSynopsis(app, "orvane-viewer [--device DEVICE] [--log FILE.csv] "
                              "[--record FILE.bin] [--force] [OPTIONS]");
        addAcquisitionOptions(app, options);
        cli::addValue<double>(app, "--trail", options.trail, readTrail, "S",
                              "draw the live marker's path over the last S seconds, fading\n"
                              "(above 0, at most 3600); with --tolerance the allowed\n"
                              "displacement is drawn as a red ring");
        cli::addFlag(app, "--version", version, "show the version");
        app.footer(kFooter);
    }
};

} // namespace

std::string viewerHelp() {
    ViewerOptions options;
    ViewerApp viewer(options);
    return cli::help(viewer.app);
}

std::string viewerUsage() {
    ViewerOptions options;
    ViewerApp viewer(options);
    return cli::usage(viewer.app);
}

ViewerRequest parseViewerArguments(const std::vector<std::string>& args, ViewerOptions& options,
                                   std::string& message) {
    // Parsing into a local copy leaves the caller's options untouched on Help, Usage and Version.
    ViewerOptions parsed;
    ViewerApp viewer(parsed);
    switch (cli::parse(viewer.app, args, message)) {
    case cli::Outcome::Help:
        return ViewerRequest::Help;
    case cli::Outcome::Usage:
        return ViewerRequest::Usage;
    case cli::Outcome::Run:
        break;
    }
    // --version wins before the acquisition options are cross-checked, so it answers even
    // alongside a conflicting combination.
    if (viewer.version)
        return ViewerRequest::Version;
    if (!checkAcquisitionOptions(parsed, message))
        return ViewerRequest::Usage;
    options = parsed;
    return ViewerRequest::Run;
}

std::vector<std::string> splitWindowsCommandLine(const char* line) {
    std::vector<std::string> args;
    if (!line)
        return args;
    const std::string_view text = line;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == text.size())
            return args;
        std::string arg;
        bool quoted = false;
        // Blanks end an argument only outside quotes; the quote state carries over mid-argument,
        // so ab"c d"e gives one argument, abc de.
        while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            std::size_t slashes = 0;
            while (i < text.size() && text[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                arg.append(slashes / 2, '\\');
                // An odd count escapes the quote: three backslashes then a quote give one
                // backslash and a literal quote.
                if (slashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"'; // "" inside quotes: a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, '\\');
                // Backslashes not before a quote are kept as they are; a blank outside quotes is
                // left for the outer loop to skip.
                if (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t')))
                    arg += text[i++];
            }
        }
        args.push_back(std::move(arg));
    }
}

std::string joinWindowsCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += ' ';
        // Empty arguments and any holding a blank or quote are quoted, so they come back whole.
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        std::size_t slashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            line += c;
        }
        line.append(2 * slashes, '\\'); // before the closing quote
        line += '"';
    }
    return line;
}

} // namespace orvane
