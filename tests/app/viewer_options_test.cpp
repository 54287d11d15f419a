// The viewer's optional command line, and the Windows rules for splitting it.
#include "app/viewer_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using Args = std::vector<std::string>;

TEST(ViewerOptions, ParsesTheOptionsAndRefusesEverythingElse) {
    struct Case {
        Args args;
        ViewerRequest request;
        const char* message; // part of it, for Usage
    };
    // An empty expected part matches any message, so the Run, Help and Version cases check only
    // the request. A help option wins even after other options, "--" ends option parsing so what
    // follows is refused as a positional argument, and the first stray argument is the one named.
    // Control characters are kept in an option's value but escaped as \x0A in a refusal so the
    // message stays on one line.
    const Case cases[] = {
        {{}, ViewerRequest::Run, ""},
        {{"--device", "sim", "--log", "a.csv", "--record=b.bin", "--force"},
         ViewerRequest::Run,
         ""},
        {{"--help"}, ViewerRequest::Help, ""},
        {{"--device", "sim", "-h"}, ViewerRequest::Help, ""},
        {{"--version"}, ViewerRequest::Version, ""},
        {{"--bogus"}, ViewerRequest::Usage, "'--bogus'"},
        {{"-reverse"}, ViewerRequest::Usage, "'-reverse'"}, // Qt's own options are not taken
        {{"--log"}, ViewerRequest::Usage, "--log needs a value"},
        {{"--device="}, ViewerRequest::Usage, "--device needs a value"},
        {{"--log", "a", "--log", "b"}, ViewerRequest::Usage, "--log is given twice"},
        {{"file.bin"}, ViewerRequest::Usage, "'file.bin'"},
        {{"first", "second"}, ViewerRequest::Usage, "unknown argument 'first'"},
        {{"--", "--log", "a"}, ViewerRequest::Usage, "unknown argument '--log'"},
        {{"--force=yes"}, ViewerRequest::Usage, "--force takes no value"},
        {{"--force", "--force"}, ViewerRequest::Usage, "--force is given twice"},
        {{"--log", "a\nb\x1b"}, ViewerRequest::Run, ""},
        {{"a\nb"}, ViewerRequest::Usage, "unknown argument 'a\\x0Ab'"},
    };
    for (const Case& c : cases) {
        // Prints the argument list with any failure, since the cases share one loop.
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A fresh options object per case, so no case sees what an earlier parse stored.
        ViewerOptions options;
        std::string message;
        EXPECT_EQ(parseViewerArguments(c.args, options, message), c.request);
        // Streams the whole message on failure, which shows what was produced when only part of it
        // is expected.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // Checks what a successful parse stores: values are kept exactly as given in either the spaced
    // or the "=" form, and options not given stay unset.
    ViewerOptions options;
    std::string message;
    ASSERT_EQ(parseViewerArguments({"--device", "tty:/dev/x", "--record=r.bin"}, options, message),
              ViewerRequest::Run);
    EXPECT_EQ(options.device, "tty:/dev/x");
    EXPECT_EQ(options.record, "r.bin");
    EXPECT_FALSE(options.log);
    EXPECT_FALSE(options.force);
}

// The tower's geometry and the trail: values checked by the same rules as the monitor's, each
// refusal one line naming the option.
TEST(ViewerOptions, GeometryAndTrailValues) {
    struct Case {
        Args args;
        ViewerRequest request;
        const char* message; // part of it, for Usage
    };
    // A height must be a positive finite plain number with no unit. A tolerance is either a
    // fraction 1/N with N non-zero or a length in mm, and needs a height. The azimuth is accepted
    // from 0 to 360 inclusive. The trail must be above 0 and at most 3600, with no unit suffix.
    // Both the "--name value" and "--name=value" forms count toward "given twice".
    const Case cases[] = {
        {{"--height", "60", "--tolerance", "1/400", "--azimuth", "30", "--trail", "600"},
         ViewerRequest::Run,
         ""},
        {{"--height=0.5", "--tolerance=150mm", "--trail=3600"}, ViewerRequest::Run, ""},
        {{"--azimuth", "0"}, ViewerRequest::Run, ""},
        {{"--azimuth", "360", "--trail", "0.02"}, ViewerRequest::Run, ""},
        {{"--height", "0"}, ViewerRequest::Usage, "--height 0: "},
        {{"--height", "-3"}, ViewerRequest::Usage, "--height -3: "},
        {{"--height", "inf"}, ViewerRequest::Usage, "--height inf: "},
        {{"--height", "60m"}, ViewerRequest::Usage, "--height 60m: "},
        {{"--height", "60", "--tolerance", "1/0"}, ViewerRequest::Usage, "--tolerance 1/0: "},
        {{"--height", "60", "--tolerance", "-5"}, ViewerRequest::Usage, "--tolerance -5: "},
        {{"--height", "60", "--tolerance", "5cm"}, ViewerRequest::Usage, "--tolerance 5cm: "},
        {{"--tolerance", "1/400"}, ViewerRequest::Usage, "--tolerance needs --height"},
        {{"--azimuth", "360.5"}, ViewerRequest::Usage, "--azimuth 360.5: "},
        {{"--azimuth", "nan"}, ViewerRequest::Usage, "--azimuth nan: "},
        {{"--trail", "0"}, ViewerRequest::Usage, "--trail 0: "},
        {{"--trail", "-1"}, ViewerRequest::Usage, "--trail -1: "},
        {{"--trail", "3600.5"}, ViewerRequest::Usage, "--trail 3600.5: "},
        {{"--trail", "10s"}, ViewerRequest::Usage, "--trail 10s: "},
        {{"--trail"}, ViewerRequest::Usage, "--trail needs a value"},
        {{"--height="}, ViewerRequest::Usage, "--height needs a value"},
        {{"--trail", "5", "--trail", "6"}, ViewerRequest::Usage, "--trail is given twice"},
        {{"--height", "5", "--height=6"}, ViewerRequest::Usage, "--height is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ViewerOptions options;
        std::string message;
        EXPECT_EQ(parseViewerArguments(c.args, options, message), c.request);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Every refusal is a single line, so it can be printed as one error line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    }
    ViewerOptions options;
    std::string message;
    // Reuses options and message after this check, which is why the final parse below can show
    // that parsing resets them.
    ASSERT_EQ(parseViewerArguments({"--height", "60", "--tolerance", "1/400", "--azimuth", "30",
                                    "--trail", "600", "--device", "sim"},
                                   options, message),
              ViewerRequest::Run);
    EXPECT_EQ(options.geometry.height, 60.0);
    ASSERT_TRUE(options.geometry.tolerance);
    // "1/400" is stored as a fraction whose value is the denominator, 400, not 0.0025.
    EXPECT_EQ(options.geometry.tolerance->kind, Tolerance::Kind::Fraction);
    EXPECT_EQ(options.geometry.tolerance->value, 400.0);
    EXPECT_EQ(options.geometry.azimuth, 30.0);
    EXPECT_EQ(options.trail, 600.0);
    EXPECT_EQ(options.device, "sim");
    // A 60 m mast at 1 in 400: 150 mm, a ring at atan(1/400) = 0.1432 degrees.
    EXPECT_NEAR(*options.geometry.allowedMillimetres(), 150.0, 1e-9);
    EXPECT_NEAR(*options.geometry.toleranceTilt(), 0.143239, 1e-6);

    // Without them, nothing of the view changes.
    ASSERT_EQ(parseViewerArguments({}, options, message), ViewerRequest::Run);
    EXPECT_FALSE(options.geometry.height || options.geometry.tolerance ||
                 options.geometry.azimuth || options.trail);
}

TEST(ViewerOptions, WindowsCommandLinesSplitAndJoinBothWays) {
    struct Case {
        const char* line;
        Args args;
    };
    // Windows rules: backslashes are literal unless they precede a quote. 2n backslashes before a
    // quote give n backslashes and toggle quoting; 2n+1 give n backslashes and a literal quote. A
    // quoted span joins whatever text directly follows it into one argument.
    const Case cases[] = {
        {"", {}},
        {"  --log   a.csv ", {"--log", "a.csv"}},
        {R"(--log "C:\Program Files\x.csv")", {"--log", R"(C:\Program Files\x.csv)"}},
        {R"(a\\b c\d)", {R"(a\\b)", R"(c\d)"}},   // backslashes without a quote stay
        {R"("a\"b" "c\\")", {R"(a"b)", R"(c\)"}}, // escaped quote; 2n backslashes + quote
        {R"("" x)", {"", "x"}},                   // an empty argument
        {R"("a b"c)", {"a bc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitWindowsCommandLine(c.line), c.args);
        // Round trip: whatever join produces, split must give back the same list, empty arguments
        // included.
        EXPECT_EQ(splitWindowsCommandLine(joinWindowsCommandLine(c.args).c_str()), c.args);
    }
    // Each of these needs quoting or escaping on join: spaces, tabs, an inner quote, a trailing
    // backslash before the closing quote, a backslash-quote pair, and an empty argument.
    const Args awkward = {"with space", "quote\"inside", "trailing\\", "\\\"", "tab\there", ""};
    EXPECT_EQ(splitWindowsCommandLine(joinWindowsCommandLine(awkward).c_str()), awkward);
}

} // namespace
} // namespace orvane
