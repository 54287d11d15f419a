#pragma once

// Options from a file: `key = value` lines whose keys are a command's long options, `#` comments
// and blank lines, one option per line (`orvane monitor --config FILE`, the service's
// /etc/orvane/NAME.conf). A flag's value is yes/no (true/false, 1/0).

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ConfigLine {
    int number = 0; // from 1
    std::string key;
    std::string value;
};

// Splits the text into its option lines. False with one line in `error` ("NAME:LINE: why") for a
// line that is not `key = value` or a key given twice.
bool splitConfig(std::string_view text, const std::string& name, std::vector<ConfigLine>& lines,
                 std::string& error);

// What a command says of one option: whether `key` is one of its long options, and whether it is a
// flag. The caller then checks each line's value with the command's own rules.
struct ConfigKeys {
    std::function<bool(const std::string& key)> known;
    std::function<bool(const std::string& key)> isFlag;
};

// The arguments the lines stand for (--key value, or --key for a flag that is set), leaving out
// the options `commandLine` gives itself: the command line wins over the file. False with one
// line for an unknown key or a flag whose value is not yes or no.
bool configArguments(const std::vector<ConfigLine>& lines, const std::string& name,
                     const ConfigKeys& keys, const std::vector<std::string>& commandLine,
                     std::vector<std::string>& arguments, std::string& error);

// The keys a command's options make: its long options, less --config and --help. `app` must
// outlive the keys.
ConfigKeys keysOf(const CLI::App& app);

// All of it: the lines of `text`, the arguments they stand for (see configArguments), and each
// value checked on its own by `check` (which reads the arguments it is given as the command does
// and returns what is wrong, or ""), so that a refusal names its line. False with one line.
bool readConfig(std::string_view text, const std::string& name, const ConfigKeys& keys,
                const std::function<std::string(const std::vector<std::string>&)>& check,
                const std::vector<std::string>& commandLine, std::vector<std::string>& arguments,
                std::string& error);

} // namespace orvane
