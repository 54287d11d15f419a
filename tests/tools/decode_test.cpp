// Runs `orvane decode` as a user would, through the shell, on recordings written here.

#include "tests/support/tool_run.h"
#include "tests/support/wire_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvane::test_support;

const std::string kHeader = "sample,t0,t1,t2,off_axis,angle_x,angle_y,total_tilt";

std::string tempPath(const std::string& name) {
    return scratchDir() + name;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// `shellTail` follows the arguments on the command line (redirections, pipes).
ToolRun runTool(const std::string& args, const std::string& shellTail = "< /dev/null") {
    return runShell(std::string("'") + ORVANE_TOOL + "' " + args + " " + shellTail, tempPath(""));
}

std::vector<double> fields(const std::string& line) {
    std::vector<double> result;
    std::istringstream s(line);
    for (std::string f; std::getline(s, f, ',');)
        result.push_back(std::strtod(f.c_str(), nullptr));
    return result;
}

// Noise, the "e" reply (whose seven following bytes fail the check as an "e" frame), the
// reference, one frame with a bad check byte, one sample outside the gate, then `count` samples.
std::vector<std::uint8_t> recording(int count, int c0, int c1, int c2) {
    std::vector<std::uint8_t> bytes = {0x0D, 0x0A, 0x41, 'e', 1, 2, 3, 4, 5, 6, 7};
    appendWireFrame(bytes, ';', 0, 1000, 0);
    appendWireFrame(bytes, ':', 0, 1000, 0);
    bytes.back() ^= 1;
    appendWireFrame(bytes, ':', 0, 2000, 0);
    for (int i = 0; i < count; ++i) {
        if (i % 7 == 3)
            bytes.push_back('x'); // shifts later frames across the 512-byte block boundaries
        appendWireFrame(bytes, ':', c0, c1, c2);
    }
    return bytes;
}

TEST(Decode, OneLinePerAcceptedSample) {
    const std::string path = tempPath("steady.bin");
    writeFile(path, recording(300, 100, 990, -50));
    const ToolRun r = runTool("decode '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = splitLines(r.out);
    ASSERT_EQ(out.size(), 301u);
    EXPECT_EQ(out[0], kHeader);
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(fields(out[i]).at(0), static_cast<double>(i)) << out[i];

    // Settled: the unit vector of the sample, its readout angles in degrees.
    const std::vector<double> last = fields(out.back());
    ASSERT_EQ(last.size(), 8u);
    const double norm = std::sqrt(0.1 * 0.1 + 0.99 * 0.99 + 0.05 * 0.05);
    EXPECT_NEAR(last[1], 0.1 / norm, 1e-6);
    EXPECT_NEAR(last[2], 0.99 / norm, 1e-6);
    EXPECT_NEAR(last[3], -0.05 / norm, 1e-6);
    EXPECT_NEAR(last[4], 1000 * (0.1 * 0.1 + 0.05 * 0.05) / (norm * norm), 1e-4); // c1 dominant
    EXPECT_NEAR(last[5], std::atan2(0.1, 0.99) * 180 / std::numbers::pi, 1e-4);
    EXPECT_NEAR(last[6], std::atan2(-0.05, 0.99) * 180 / std::numbers::pi, 1e-4);
    EXPECT_NEAR(last[7], std::acos(0.99 / norm) * 180 / std::numbers::pi, 1e-4);

    // Nine significant digits, as "%.9g" writes them.
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.9g", static_cast<float>(last[2]));
    EXPECT_NE(out.back().find(std::string(",") + expected + ","), std::string::npos) << out.back();
}

TEST(Decode, StandardInputAndViewAngle) {
    const std::string path = tempPath("view.bin");
    writeFile(path, recording(150, 100, 990, -50));
    const ToolRun fromFile = runTool("decode '" + path + "'");
    const ToolRun fromDash = runTool("decode -", "< '" + path + "'");
    const ToolRun fromNothing = runTool("decode", "< '" + path + "'");
    ASSERT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromDash.out, fromFile.out);
    EXPECT_EQ(fromNothing.out, fromFile.out);

    // A quarter turn about the tower axis carries (x, y, z) to (z, y, -x).
    const std::vector<double> plain = fields(splitLines(fromFile.out).back());
    for (const std::string& form :
         {"--view-angle 90 '" + path + "'", "'" + path + "' --view-angle=90.0"}) {
        SCOPED_TRACE(form);
        const ToolRun turned = runTool("decode " + form);
        ASSERT_EQ(turned.status, 0) << turned.err;
        const std::vector<double> t = fields(splitLines(turned.out).back());
        EXPECT_NEAR(t[1], plain[3], 1e-6);
        EXPECT_NEAR(t[2], plain[2], 1e-6);
        EXPECT_NEAR(t[3], -plain[1], 1e-6);
        EXPECT_NEAR(t[7], plain[7], 1e-4);
    }
    // A negative angle is a value, not an option.
    const ToolRun back = runTool("decode --view-angle -22.5 '" + path + "'");
    ASSERT_EQ(back.status, 0) << back.err;
    const std::vector<double> b = fields(splitLines(back.out).back());
    const double a = -22.5 * std::numbers::pi / 180;
    EXPECT_NEAR(b[1], plain[1] * std::cos(a) + plain[3] * std::sin(a), 1e-6);
    EXPECT_NEAR(b[3], -plain[1] * std::sin(a) + plain[3] * std::cos(a), 1e-6);
}

// --raw: the components as the filter takes them, one line for each line of the filtered output
// and with its sample number; refused frames (bad check byte, outside the gate) in neither.
TEST(Decode, RawSamplesMatchTheFilteredOnesLineForLine) {
    std::vector<std::uint8_t> bytes = recording(0, 0, 0, 0);
    struct Counts {
        int c0, c1, c2;
    };
    std::vector<Counts> sent;
    for (int i = 0; i < 400; ++i) {
        const Counts c{(i * 37) % 201 - 100, 990 + i % 13, -(i % 29)};
        appendWireFrame(bytes, ':', c.c0, c.c1, c.c2);
        sent.push_back(c);
        if (i % 50 == 7)
            appendWireFrame(bytes, ':', 1500, 1500, 0); // outside the gate: not a sample
    }
    const std::string path = tempPath("raw.bin");
    writeFile(path, bytes);
    const ToolRun filtered = runTool("decode '" + path + "'");
    for (const std::string& args :
         {"decode --raw '" + path + "'", "decode '" + path + "' --raw",
          std::string("decode --raw --view-angle 45 -"), std::string("decode --raw")}) {
        SCOPED_TRACE(args);
        const ToolRun raw = runTool(args, "< '" + path + "'");
        ASSERT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(raw.err, "");
        const std::vector<std::string> lines = splitLines(raw.out);
        const std::vector<std::string> twins = splitLines(filtered.out);
        ASSERT_EQ(lines.size(), sent.size() + 1);
        ASSERT_EQ(lines.size(), twins.size());
        EXPECT_EQ(lines[0], "sample,c0,c1,c2");
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const Counts& c = sent[i - 1];
            // Counts times the single-precision 0.001, kept as float.
            auto g = [](int count) {
                char text[32];
                std::snprintf(text, sizeof text, "%.6f",
                              static_cast<double>(static_cast<float>(count * 0.001f)));
                return std::string(text);
            };
            ASSERT_EQ(lines[i], twins[i].substr(0, twins[i].find(',')) + "," + g(c.c0) + "," +
                                    g(c.c1) + "," + g(c.c2));
        }
    }
}

TEST(Decode, EmptyAndFrameFreeInputGiveTheHeaderOnly) {
    const std::string path = tempPath("noise.bin");
    std::vector<std::uint8_t> noise(5000, 0x41);
    noise.push_back(';'); // a frame cut off by the end of the input
    noise.push_back(0x00);
    writeFile(path, noise);
    for (const std::string& args : {std::string("decode /dev/null"), "decode '" + path + "'"}) {
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kHeader + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Decode, UsageAndErrors) {
    // An input that cannot be read is one line, without the usage.
    const std::string missing = tempPath("does-not-exist.bin");
    for (const std::string& input : {missing, ::testing::TempDir()}) {
        SCOPED_TRACE(input);
        const ToolRun r = runTool("decode '" + input + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    }

    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--bogus", "unknown argument '--bogus'"},
        {"-x /dev/null", "unknown argument '-x'"},
        {"--view-angle", "--view-angle needs a value"},
        {"--view-angle abc", "--view-angle abc: expected degrees"},
        {"--view-angle 12x", "--view-angle 12x"},
        {"--view-angle ''", "--view-angle needs a value"},
        {"--view-angle ' 5'", "--view-angle  5"},
        {"--view-angle 1e50", "--view-angle 1e50"},
        {"--view-angle nan", "--view-angle nan"},
        {"--view-angle 1 --view-angle=2", "--view-angle is given twice"},
        {"/dev/null /dev/null", "unknown argument '/dev/null'"},
        {"--raw --raw /dev/null", "--raw is given twice"},
        {"--raw=1 /dev/null", "--raw takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        expectUsageError(runTool(std::string("decode ") + c.args), c.says);
    }
    const ToolRun help = runTool("decode --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orvane decode [FILE|-] [--view-angle DEG]", 0), 0u);
    EXPECT_NE(help.out.find("--raw"), std::string::npos);
    EXPECT_NE(help.out.find(kHeader), std::string::npos);
    EXPECT_EQ(help.err, "");

    const ToolRun top = runTool("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("decode"), std::string::npos);
}

// After "--" a name that looks like an option is the input; a negative angle is a value.
TEST(Decode, DoubleDashEndsTheOptions) {
    const std::string dashed = tempPath("-dashed.bin");
    writeFile(dashed, recording(130, 100, 990, -50));
    const ToolRun plain = runTool("decode --view-angle -30 '" + dashed + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ToolRun named = runShell(std::string("cd '") + tempPath("") + "' && '" + ORVANE_TOOL +
                                       "' decode --view-angle=-30 -- -dashed.bin",
                                   tempPath(""));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, plain.out);
    EXPECT_GT(splitLines(named.out).size(), 1u);
    expectUsageError(runShell(std::string("cd '") + tempPath("") + "' && '" + ORVANE_TOOL +
                                  "' decode -dashed.bin",
                              tempPath("")),
                     "unknown argument '-dashed.bin'");
}

// A reader that stops early ends the command quietly: no message, no signal, status 0.
TEST(Decode, ClosedPipeEndsQuietly) {
    const std::string path = tempPath("long.bin");
    writeFile(path, recording(200000, 100, 990, -50));
    const std::string status = tempPath("status");
    const std::string err = tempPath("pipe_stderr");
    const std::string command = std::string("( '") + ORVANE_TOOL + "' decode '" + path + "' 2> '" +
                                err + "'; echo $? > '" + status + "' ) | head -n 3 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(status), "0\n");
    EXPECT_EQ(readFile(err), "");
}

} // namespace
