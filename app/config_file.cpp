/*
 * Turns the text of a config file into command-line arguments. splitConfig cuts it into numbered
 * key/value lines, configArguments turns each into "--key value", or a bare "--key" for a flag set
 * to yes, and readConfig runs both and then passes each non-flag value to the caller's check, so
 * that a bad value is reported against its own line. keysOf draws the key rules from a CLI11 app's
 * long options and keeps a reference to that app. Every refusal is a single line that starts
 * "NAME:LINE: ".
 */
#include "app/config_file.h"

#include <algorithm>

namespace orvane {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so " a = 1\r" becomes "a = 1". A text
// that is all blanks gives an empty view.
std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// For example, where("x.conf", 3) gives "x.conf:3: ".
std::string where(const std::string& name, int number) {
    return name + ":" + std::to_string(number) + ": ";
}

// Whether the command line gives --key (as "--key", "--key=...").
bool given(const std::vector<std::string>& commandLine, const std::string& key) {
    // Matches "--key" on its own, with its value as the next word, or "--key=..."; "--keyboard"
    // does not count as giving "key".
    const std::string option = "--" + key;
    return std::any_of(commandLine.begin(), commandLine.end(), [&](const std::string& arg) {
        return arg == option || arg.rfind(option + "=", 0) == 0;
    });
}

} // namespace

bool splitConfig(std::string_view text, const std::string& name, std::vector<ConfigLine>& lines,
                 std::string& error) {
    std::vector<ConfigLine> parsed;
    // Counts every physical line, blank and comment lines included, so reported numbers match the
    // file as an editor shows it.
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line with no newline is still read, and a final newline adds no empty line
        // because the loop stops on empty text.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t eq = line.find('=');
        // With no '=' the key is cut from an empty prefix and comes out empty, so the line is
        // refused below. The value keeps any later '=': "a = b=c" gives key "a" and value "b=c".
        const std::string key(trim(line.substr(0, eq == std::string_view::npos ? 0 : eq)));
        if (eq == std::string_view::npos || key.empty() ||
            key.find_first_of(" \t") != std::string::npos) {
            error = where(name, number) + "expected key = value, not '" + std::string(line) + "'";
            return false;
        }
        if (std::any_of(parsed.begin(), parsed.end(),
                        [&](const ConfigLine& l) { return l.key == key; })) {
            error = where(name, number) + key + " is given twice";
            return false;
        }
        parsed.push_back({number, key, std::string(trim(line.substr(eq + 1)))});
    }
    // `lines` is assigned only on success; after a refusal the caller's vector is left unchanged.
    lines = std::move(parsed);
    return true;
}

bool configArguments(const std::vector<ConfigLine>& lines, const std::string& name,
                     const ConfigKeys& keys, const std::vector<std::string>& commandLine,
                     std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> out;
    for (const ConfigLine& l : lines) {
        // An unknown key is refused even when the command line gives the same option.
        if (!keys.known(l.key)) {
            error = where(name, l.number) + "unknown key: " + l.key;
            return false;
        }
        // The command line wins, so the whole line is dropped here, yes/no checking included.
        if (given(commandLine, l.key))
            continue;
        if (keys.isFlag(l.key)) {
            // Comparison is exact and case-sensitive, so "Yes" is refused. A flag set to "no" adds
            // nothing.
            static const std::string yes[] = {"yes", "true", "1"}, no[] = {"no", "false", "0"};
            if (std::find(std::begin(yes), std::end(yes), l.value) != std::end(yes)) {
                out.push_back("--" + l.key);
            } else if (std::find(std::begin(no), std::end(no), l.value) == std::end(no)) {
                error = where(name, l.number) + l.key + " = " + l.value + ": expected yes or no";
                return false;
            }
            continue;
        }
        out.push_back("--" + l.key);
        out.push_back(l.value);
    }
    arguments = std::move(out);
    return true;
}

ConfigKeys keysOf(const CLI::App& app) {
    ConfigKeys keys;
    // "config" and "help" are reported as unknown keys.
    keys.known = [&app](const std::string& key) {
        return key != "config" && key != "help" && app.get_option_no_throw("--" + key);
    };
    keys.isFlag = [&app](const std::string& key) {
        const CLI::Option* option = app.get_option_no_throw("--" + key);
        // A flag is an option that expects at most zero values.
        return option && option->get_expected_max() == 0;
    };
    return keys;
}

bool readConfig(std::string_view text, const std::string& name, const ConfigKeys& keys,
                const std::function<std::string(const std::vector<std::string>&)>& check,
                const std::vector<std::string>& commandLine, std::vector<std::string>& arguments,
                std::string& error) {
    std::vector<ConfigLine> lines;
    if (!splitConfig(text, name, lines, error) ||
        !configArguments(lines, name, keys, commandLine, arguments, error))
        return false;
    // Loops over every line, including those the command line overrides, so their values are still
    // checked.
    for (const ConfigLine& line : lines) {
        if (keys.isFlag(line.key))
            continue; // its yes or no was checked above
        // check sees only this option and its value, so its message concerns this line alone.
        const std::string wrong = check({"--" + line.key, line.value});
        if (!wrong.empty()) {
            error = where(name, line.number) + wrong;
            return false;
        }
    }
    return true;
}

} // namespace orvane
