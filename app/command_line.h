#pragma once

// The rules every command line of the viewer and of `orvane` follows, over CLI11: an option given
// twice is refused, "--" ends the options, a missing value or an unknown option is one line, and
// option values are read by the program's own readers so that each refusal names the option.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;

// Reads one option value; false with one line in `error` that names the option.
template <typename T>
using Reader = bool (*)(std::string_view option, std::string_view text, T& value,
                        std::string& error);

// Sets the shared rules on a new app (before any option is added).
void configure(CLI::App& app);

// Adds "--name VALUE" read by `read` into `target`.
template <typename T>
CLI::Option* addValue(CLI::App& app, const std::string& name, std::optional<T>& target,
                      Reader<T> read, const std::string& typeName, const std::string& description) {
    const std::string option = name;
    return app
        .add_option_function<std::string>(
            name,
            [&target, read, option](const std::string& text) {
                T value{};
                std::string error;
                if (!read(option, text, value, error))
                    throw CLI::ValidationError(error);
                target = value;
            },
            description)
        ->type_name(typeName);
}

// The usage line's words after "usage: " (the default is NAME [OPTIONS]).
void setSynopsis(CLI::App& app, const std::string& synopsis);

// Adds "--name", a flag that may be given once and takes no value.
CLI::Option* addFlag(CLI::App& app, const std::string& name, bool& target,
                     const std::string& description);

// A Reader over a parser that names the option in its own messages.
template <typename T, bool (*Parse)(std::string_view, T&, std::string&)>
bool readWith(std::string_view, std::string_view text, T& value, std::string& error) {
    return Parse(text, value, error);
}

enum class Outcome { Run, Help, Usage };

// Reads `args` (without the program's name). Usage: `message` is one line saying what is wrong
// (an argument's control characters escaped as \xNN).
Outcome parse(CLI::App& app, const std::vector<std::string>& args, std::string& message);

// For an `orvane` command: parses; prints the help on standard output (status 0) or the line and
// the usage on standard error (status 2). nullopt when the command is to run.
std::optional<int> parseCommand(CLI::App& app, std::span<char* const> args);

// A command line refused after parsing (options that do not go together, a value read later):
// the line and the usage on standard error, as parseCommand says it. Returns kExitUsage. Control
// characters in `message` (from an argument) are shown escaped, so that it stays one line.
// `prefix` goes first (the journal's priority, under systemd).
int refuse(const CLI::App& app, const std::string& message, const char* prefix = "");

// The help text of an app, as --help prints it.
std::string help(const CLI::App& app);
// What follows the line of a usage error: the usage line and where the options are described.
std::string usage(const CLI::App& app);

// Readers shared by the commands.
bool readText(std::string_view option, std::string_view text, std::string& value,
              std::string& error); // not empty
bool readCount(std::string_view option, std::string_view text, std::uint64_t& value,
               std::string& error); // a whole number from 0
bool readSeconds(std::string_view option, std::string_view text, double& value,
                 std::string& error); // 0 to 1e9
bool readPositiveSeconds(std::string_view option, std::string_view text, double& value,
                         std::string& error); // above 0, to 1e9

} // namespace orvane::cli
