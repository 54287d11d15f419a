/*
 * Wraps CLI11 so that every command parses the same way. configure() makes options take one value
 * only, sets the help flag and installs a formatter that puts the usage line first. parse() turns
 * CLI11's exceptions into an Outcome and a one-line message. parseCommand() and refuse() print
 * either the help or the message with usage, and choose the exit code. The read functions are the
 * value readers used by options, and each refuses bad text with a line that names the option.
 */
#include "app/command_line.h"

#include "sensor/tower_geometry.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvane::cli {
namespace {

// The upper bound for every seconds option.
constexpr double kMaxSeconds = 1e9;

// Joins option and value with a space: "--every" and "abc" give "--every abc".
std::string quoted(std::string_view option, std::string_view text) {
    std::string s(option);
    s += ' ';
    s.append(text);
    return s;
}

// A message is one line whatever an argument held: control characters are shown as \xNN.
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x1F and 0x7F are escaped, so a newline becomes \x0A; bytes from 0x80 up
        // pass unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            // The four characters and the terminator fit in the eight-byte buffer.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    // rfind starting at position 0 can match only at the start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

// CLI11's words for what went wrong, in ours: one line that names the option or argument.
std::string describe(const CLI::ParseError& e) {
    const std::string what = e.what();
    // The text before the first colon is taken as the option's name; with no colon, option is
    // empty.
    const std::size_t colon = what.find(':');
    const std::string option = colon == std::string::npos ? std::string() : what.substr(0, colon);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // These tests match the wording of CLI11's messages; a repeated option reaches this point
        // through the Throw policy set by configure() and addFlag().
        if (what.find("At Most") != std::string::npos)
            return option + " is given twice";
        if (what.find("missing") != std::string::npos)
            return option + " needs a value";
        // "NAME was given a disallowed flag override": --flag=VALUE
        const std::size_t flag = what.find(" was given a disallowed flag override");
        if (flag != std::string::npos)
            return "--" + what.substr(0, flag) + " takes no value";
    }
    // Only required options written with "--" are rewritten, using the first word of the message.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && startsWith(what, "--"))
        return what.substr(0, what.find(' ')) + " is required";
    return what;
}

// The usage line first, as man pages made from --help expect, then what the program does.
class HelpFormatter : public CLI::Formatter {
public:
    std::string synopsis; // after "usage: "; empty: NAME [OPTIONS]

    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (synopsis.empty())
            return CLI::Formatter::make_usage(app, std::move(name));
        return "usage: " + synopsis + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        // Modes other than Normal keep CLI11's own layout.
        if (mode != CLI::AppFormatMode::Normal)
            return CLI::Formatter::make_help(app, std::move(name), mode);
        std::string out = make_usage(app, std::move(name));
        const std::string description = app->get_description();
        if (!description.empty())
            out += "\n" + description + "\n";
        out += make_positionals(app);
        out += make_groups(app, mode);
        const std::string footer = make_footer(app);
        if (!footer.empty())
            out += "\n" + footer;
        return out;
    }
};

} // namespace

void configure(CLI::App& app) {
    // Every option defaults to Throw on a repeated value, which describe() reports as "given
    // twice".
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.set_help_flag("-h,--help", "show this help");
    auto formatter = std::make_shared<HelpFormatter>();
    // Long help texts are written with their own line breaks.
    formatter->column_width(24);
    app.formatter(formatter);
}

void setSynopsis(CLI::App& app, const std::string& synopsis) {
    // Works only on an app that configure() gave a HelpFormatter; otherwise the synopsis is
    // ignored.
    if (const auto formatter = std::dynamic_pointer_cast<HelpFormatter>(app.get_formatter()))
        formatter->synopsis = synopsis;
}

CLI::Option* addFlag(CLI::App& app, const std::string& name, bool& target,
                     const std::string& description) {
    // Flags get the Throw policy as well. disable_flag_override turns --force=VALUE into an error,
    // which describe() reports as "takes no value".
    return app.add_flag(name, target, description)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
}

Outcome parse(CLI::App& app, const std::vector<std::string>& args, std::string& message) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Outcome::Help;
    } catch (const CLI::ExtrasError& e) {
        // The first argument left over as given; CLI11's own message lists them last first.
        std::string first;
        // The first leftover other than the "--" separator is named; if there is none, CLI11's own
        // text is used.
        for (const std::string& arg : app.remaining())
            if (arg != "--") {
                first = arg;
                break;
            }
        message =
            oneLine(first.empty() ? std::string(e.what()) : "unknown argument '" + first + "'");
        return Outcome::Usage;
    } catch (const CLI::ParseError& e) {
        message = oneLine(describe(e));
        return Outcome::Usage;
    }
    return Outcome::Run;
}

// nullopt means the command should run. Otherwise the result is an exit code: kExitOk after help
// is printed to standard output, or the code from refuse().
std::optional<int> parseCommand(CLI::App& app, std::span<char* const> args) {
    const std::vector<std::string> list(args.begin(), args.end());
    std::string message;
    switch (parse(app, list, message)) {
    case Outcome::Help:
        std::fputs(help(app).c_str(), stdout);
        return kExitOk;
    case Outcome::Usage:
        return refuse(app, message);
    case Outcome::Run:
        break;
    }
    return std::nullopt;
}

int refuse(const CLI::App& app, const std::string& message, const char* prefix) {
    // The prefix comes first, then the program name, the message made into one line, and the usage
    // with its pointer to --help.
    std::fprintf(stderr, "%s%s: %s\n%s", prefix, app.get_name().c_str(), oneLine(message).c_str(),
                 usage(app).c_str());
    return kExitUsage;
}

std::string help(const CLI::App& app) {
    return app.help();
}

std::string usage(const CLI::App& app) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    // Falls back to a plain usage line when the formatter is not a CLI::Formatter.
    const std::string line = formatter ? formatter->make_usage(&app, app.get_name())
                                       : "Usage: " + app.get_name() + " [OPTIONS]\n";
    return line + "'" + app.get_name() + " --help' describes the options.\n";
}

bool readText(std::string_view option, std::string_view text, std::string& value,
              std::string& error) {
    // Only empty text is refused; any other text is stored as given.
    if (text.empty()) {
        error = std::string(option) + " needs a value";
        return false;
    }
    value = std::string(text);
    return true;
}

bool readCount(std::string_view option, std::string_view text, std::uint64_t& value,
               std::string& error) {
    std::uint64_t parsed = 0;
    const char* const end = text.data() + text.size();
    // from_chars accepts no sign or spaces and must consume all of the text, so "-1", "+3", " 5"
    // and "5x" fail. A value that does not fit in 64 bits fails as out of range.
    const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || ec != std::errc() || ptr != end) {
        error = quoted(option, text) + ": expected a whole number from 0";
        return false;
    }
    value = parsed;
    return true;
}

bool readSeconds(std::string_view option, std::string_view text, double& value,
                 std::string& error) {
    double parsed = 0;
    // Zero is allowed here, as in --alarm-hold 0.
    if (!parseFiniteNumber(text, parsed) || parsed < 0 || parsed > kMaxSeconds) {
        error = quoted(option, text) + ": expected seconds from 0 to 1e9";
        return false;
    }
    value = parsed;
    return true;
}

bool readPositiveSeconds(std::string_view option, std::string_view text, double& value,
                         std::string& error) {
    double parsed = 0;
    // Written as !(parsed > 0), so zero and every value not above zero are refused, as in --every
    // 0.
    if (!parseFiniteNumber(text, parsed) || !(parsed > 0) || parsed > kMaxSeconds) {
        error = quoted(option, text) + ": expected seconds above 0, at most 1e9";
        return false;
    }
    value = parsed;
    return true;
}

} // namespace orvane::cli
