/*
 * Sends `orvane COMMAND ...` to the subcommand of that name. Each command file adds itself to a
 * shared registry through a static SubcommandRegistration before main runs. main parses only its
 * own options, then treats everything from the command's name on as belonging to that command. It
 * looks the name up in the registry and hands the command the matching tail of argv, unchanged.
 */
#include "app/command_line.h"
#include "orvane_version.h"
#include "tools/subcommand.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {
namespace {

// A function-local static is built on first use, so registrations made from other files' static
// initialisers find it ready whatever their order.
std::vector<Subcommand>& registry() {
    static std::vector<Subcommand> commands;
    return commands;
}

// What the companion does, and its commands by name.
std::string description() {
    // Sorts a copy, so the help lists commands by name without reordering the registry that
    // findCommand searches.
    auto commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](const Subcommand& a, const Subcommand& b) { return a.name < b.name; });
    std::string text = "The command-line companion of Orvane Viewer.\n\nCommands:\n";
    char line[160];
    for (const auto& c : commands) {
        // Pads each name to ten columns so the summaries line up. Precision is the view's size,
        // since the views need not end in a null. snprintf cuts a line longer than 159 characters
        // rather than overrun the buffer.
        std::snprintf(line, sizeof line, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()),
                      c.name.data(), static_cast<int>(c.summary.size()), c.summary.data());
        text += line;
    }
    text.pop_back(); // the description's own line end follows
    return text;
}

const Subcommand* findCommand(std::string_view name) {
    for (const auto& c : registry())
        if (c.name == name)
            return &c;
    return nullptr;
}

} // namespace

SubcommandRegistration::SubcommandRegistration(const Subcommand& command) {
    registry().push_back(command);
}

void ignoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace orvane::tools

int main(int argc, char** argv) {
    namespace cli = orvane::cli;
    using namespace orvane::tools;
    CLI::App app(description(), "orvane");
    cli::configure(app);
    cli::setSynopsis(app, "orvane COMMAND [ARGS...]");
    bool version = false;
    cli::addFlag(app, "--version", version, "show the version");
    app.footer("'orvane COMMAND --help' describes one command.");
    // Everything from the command's name on is the command's own.
    app.prefix_command();
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string message;
    switch (cli::parse(app, args, message)) {
    case cli::Outcome::Help:
        std::fputs(cli::help(app).c_str(), stdout);
        return kExitOk;
    case cli::Outcome::Usage:
        return cli::refuse(app, message);
    case cli::Outcome::Run:
        break;
    }
    std::vector<std::string> rest = app.remaining();
    // A leading "--" only separates the companion's options from the command and is not part of
    // the command.
    if (!rest.empty() && rest.front() == "--")
        rest.erase(rest.begin());
    if (version) {
        if (!rest.empty())
            return cli::refuse(app, "--version takes no command");
        std::printf("orvane %s\n", ORVANE_VERSION);
        return kExitOk;
    }
    if (rest.empty())
        return cli::refuse(app, "needs a command");
    const std::string& name = rest.front();
    if (name == "help") {
        if (rest.size() > 1)
            return cli::refuse(app, "unknown argument '" + rest[1] + "'");
        std::fputs(cli::help(app).c_str(), stdout);
        return kExitOk;
    }
    // Anything else that looks like an option is an unknown option of the companion, not a command
    // name; a lone "-" still goes to the lookup.
    if (name.size() > 1 && name.front() == '-')
        return cli::refuse(app, "unknown argument '" + name + "'");
    const Subcommand* command = findCommand(name);
    if (!command)
        return cli::refuse(app, "unknown command '" + name + "'");
    // The command's arguments as they came, past its name.
    const auto at = static_cast<std::size_t>(argc) - (rest.size() - 1);
    return command->run(std::span<char* const>(argv + at, rest.size() - 1));
}
