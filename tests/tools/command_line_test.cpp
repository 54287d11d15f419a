// Every `orvane` command reads its command line by the same rules: an option given twice, a
// missing value, a value given to a flag and an unknown option are each one line naming it, then
// the usage, with status 2; "--" ends the options. Also the dispatcher's own words.
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvane::test_support;

// `args` follow the program on a shell command line. A monitor that is not refused would log
// from the simulated sensor: the time limit keeps a wrong outcome from hanging the test.
ToolRun orvane(const std::string& args) {
    return runShell(std::string("ORVANE_DEVICE=sim timeout -s KILL 30 '") + ORVANE_TOOL + "' " +
                        args + " < /dev/null",
                    scratchDir());
}

TEST(CommandLine, EveryCommandRefusesAlike) {
    struct Case {
        std::string args;
        std::string says;
    };
    const Case cases[] = {
        {"decode --raw --raw", "--raw is given twice"},
        {"decode --view-angle 1 --view-angle=2", "--view-angle is given twice"},
        {"decode --view-angle", "--view-angle needs a value"},
        {"decode --raw=yes", "--raw takes no value"},
        {"decode --bogus", "unknown argument '--bogus'"},
        {"decode a b c", "unknown argument 'b'"},

        {"monitor --count 1 --count=2", "--count is given twice"},
        {"monitor --seconds", "--seconds needs a value"},
        {"monitor --force=yes", "--force takes no value"},
        {"monitor --bogus", "unknown argument '--bogus'"},
        {"monitor -- --count 1", "unknown argument '--count'"},
        {"monitor a b", "unknown argument 'a'"},

        {"sim --pty --link a --link b", "--link is given twice"},
        {"sim --pty --pty", "--pty is given twice"},
        {"sim --pty --link", "--link needs a value"},
        {"sim --pty=yes", "--pty takes no value"},
        {"sim --pty --bogus", "unknown argument '--bogus'"},
        {"sim --pty -- --link x", "sim option \"--link\" is unknown"},
#ifdef ORVANE_REPORT
        {"report in.csv -o a.pdf --height 1 --height 2", "--height is given twice"},
        {"report in.csv -o a.pdf --azimuth", "--azimuth needs a value"},
        {"report in.csv -o a.pdf --json=1", "--json takes no value"},
        {"report in.csv -o a.pdf --bogus", "unknown argument '--bogus'"},
#endif
        // An argument's control characters do not break the one line.
        {"decode --view-angle \"$(printf '1\\n2')\"", "--view-angle 1\\x0A2: expected degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = orvane(c.args);
        expectUsageError(r, c.says);
        const std::string command = "orvane " + c.args.substr(0, c.args.find(' '));
        EXPECT_EQ(r.err.rfind(command + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: " + command), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("'" + command + " --help' describes the options."), std::string::npos)
            << r.err;
    }
}

TEST(CommandLine, TheSimulatedSensorsOptions) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"", "--pty is required"},
        {"x=1", "--pty is required"},
        // Separate arguments and comma lists are one list of options.
        {"--pty x=1 y=abc", "sim option \"y=abc\": malformed value"},
        {"--pty x=1,noise=0 replug=2", "sim option \"replug\": needs unplug"},
        {"--pty mode=1 rate=1.5", "sim option \"mode=1\""},
        {"--pty silent=1", "silent takes no value"},
        {"--pty --replay", "--replay needs a value"},
        {"--pty --replay ,loop", "replay: needs the path of a recording"},
        {"--pty --replay r.bin,rate=0", "replay option \"rate=0\""},
        {"--pty --replay r.bin x=1", "--replay serves a recording; it takes no sensor options"},
        {"--pty --link ''", "--link needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        expectUsageError(orvane(std::string("sim ") + c.args), c.says);
    }
    const ToolRun help = orvane("sim --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orvane sim --pty", 0), 0u) << help.out;
    for (const char* word : {"--link PATH", "--replay FILE", "unplug=S", "seed=N"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(CommandLine, TheDispatcher) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"", "needs a command"},
        {"nosuch", "unknown command 'nosuch'"},
        {"--bogus decode", "unknown argument '--bogus'"},
        {"--version=1", "--version takes no value"},
        {"--version decode", "--version takes no command"},
        {"help decode", "unknown argument 'decode'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = orvane(c.args);
        expectUsageError(r, c.says);
        EXPECT_EQ(r.err.rfind("orvane: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: orvane COMMAND"), std::string::npos) << r.err;
    }
    for (const char* asked : {"--help", "-h", "help"}) {
        SCOPED_TRACE(asked);
        const ToolRun help = orvane(asked);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("usage: orvane COMMAND", 0), 0u) << help.out;
        for (const char* command : {"decode ", "monitor ", "render ", "sim "})
            EXPECT_NE(help.out.find("\n  " + std::string(command)), std::string::npos) << command;
    }
    const ToolRun version = orvane("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orvane ", 0), 0u) << version.out;
    // The command's arguments are its own, also after "--" and with the dispatcher's words.
    const ToolRun decodeHelp = orvane("-- decode --help");
    EXPECT_EQ(decodeHelp.status, 0);
    EXPECT_EQ(decodeHelp.out.rfind("usage: orvane decode", 0), 0u) << decodeHelp.out;
    const ToolRun decodeVersion = orvane("decode --version");
    expectUsageError(decodeVersion, "unknown argument '--version'");
}

} // namespace
