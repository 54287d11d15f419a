// `orvane report` as a user runs it: a simulated tower's natural frequency, the JSON, the files
// it writes (and does not), bad inputs and options, and the dispatch from `orvane`.
#include "tests/support/sim_recording.h"
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace orvane::test_support;
namespace fs = std::filesystem;

// Joins by plain concatenation, so scratchDir() must end in a separator; path("") is the scratch
// directory itself, which every run below uses as its working directory.
std::string path(const std::string& name) {
    return scratchDir() + name;
}

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// tool reads them.
void writeFile(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Only the tool's path is quoted here, so callers quote each file name themselves; stdin from
// /dev/null keeps the tool from waiting on a terminal.
ToolRun report(const std::string& args) {
    return runShell(std::string("'") + ORVANE_TOOL + "' report " + args + " < /dev/null", path(""));
}

// The names in a directory, to see that nothing was left behind.
std::vector<std::string> listing(const std::string& dir) {
    // directory_iterator gives no fixed order; the sort lets two listings be compared with ==.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Five minutes of a tower leaning 0.5 degrees whose first mode is 1.3 Hz, in the wind.
const std::string& towerRecording() {
    // The static makes the recording get written once per test process, and every test that needs
    // a good input then shares it.
    static const std::string file = [] {
        const std::string p = path("tower.bin");
        writeFile(p, simulatedRecording("x=0.5,mode=1.3,wind=0.05,noise=0.001,seed=17", 300));
        return p;
    }();
    return file;
}

// The expectations below follow from the recording's parameters and the options: 30 m height,
// 1/500 tolerance, azimuth 90 and alarm 0.6.
TEST(ReportTool, ASimulatedTowersNaturalFrequency) {
    const std::string out = path("tower.pdf");
    const ToolRun r = report("'" + towerRecording() + "' -o '" + out +
                             "' --json --height 30 --tolerance 1/500 --azimuth 90 --alarm 0.6");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json j = nlohmann::json::parse(r.out);
    const double resolution = j.at("frequency_resolution_hz").get<double>();
    // 50 / 4096 is about 0.0122 Hz, and the frequency must then fall within one such step of 1.3
    // Hz.
    EXPECT_NEAR(resolution, 50.0 / 4096, 1e-6);
    EXPECT_NEAR(j.at("frequency_hz").get<double>(), 1.3, resolution);

    // Five minutes at 50 frames/s, less the filter's settling.
    EXPECT_NEAR(j.at("samples").get<double>(), 300 * 50 - 59, 60);
    // The span of 300 - 1.2 = 298.8 s matches the 59 settling samples at 50 per second (59 / 50 =
    // 1.18 s).
    EXPECT_NEAR(j.at("end").get<double>() - j.at("start").get<double>(), 300 - 1.2, 1.1);
    EXPECT_EQ(j.at("gaps"), 0);
    EXPECT_NEAR(j.at("x").at("mean").get<double>(), 0.5, 0.02);
    // The readings are filtered: the sway at 1.3 Hz is far above what the filter keeps.
    EXPECT_LT(j.at("x").at("std").get<double>(), 0.05 / 2);
    const double phi = j.at("direction").get<double>();
    // Taking the smaller of phi and 360 - phi treats 358 and 2 degrees alike, as 2 degrees from
    // +X.
    EXPECT_LT(std::min(phi, 360 - phi), 5); // toward +X
    // The direction is near 0 and --azimuth is 90, so the bearing is expected near 90.
    EXPECT_NEAR(j.at("bearing").get<double>(), 90, 5);
    // 30000 mm × tan(0.5°) ≈ 30000 × 0.008727 ≈ 262 mm, with 15 mm allowed either way.
    EXPECT_NEAR(j.at("d_mm").at("mean").get<double>(),
                30000 * std::tan(0.5 * std::numbers::pi / 180), 15);
    EXPECT_EQ(j.at("within_tolerance"), 0); // 262 mm against 60 mm allowed
    // The lean of about 0.5 stays below the alarm of 0.6, so above_alarm is 0 here, while the
    // millimetre case further down gives 1.
    EXPECT_EQ(j.at("above_alarm"), 0);
    // Every statistics block carries all five fields, even for axes that are not checked above.
    for (const char* key : {"x", "y", "total", "dx_mm", "dy_mm", "d_mm"})
        for (const char* field : {"mean", "std", "min", "max", "p2p"})
            EXPECT_TRUE(j.at(key).contains(field)) << key << "." << field;

    // A PDF of two A4 pages, as poppler sees it.
    const ToolRun info = runShell("pdfinfo '" + out + "'", path(""));
    ASSERT_EQ(info.status, 0) << info.err;
    // pdfinfo prints a "Pages:" line; the page count follows it after the 6 characters of the
    // label, and stoi skips the padding.
    const std::size_t pages = info.out.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info.out;
    EXPECT_EQ(std::stoi(info.out.substr(pages + 6)), 2) << info.out;
    EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
    const ToolRun text = runShell("pdftotext '" + out + "' -", path(""));
    // With "-" as its output, pdftotext writes the text to stdout, so the report's wording can be
    // searched there.
    EXPECT_NE(text.out.find("First natural frequency"), std::string::npos);
}

TEST(ReportTool, PngAndTheCsvOfTheMonitor) {
    const std::string csv = path("log.csv");
    {
        std::ofstream out(csv);
        out << "time,sample,x,y,total,view,marker\n";
        // 600 rows at 0.02 s steps with constant readings: the mean is exactly 0.1 and the
        // standard deviation exactly 0.
        for (int i = 0; i < 600; ++i)
            out << 4.8 + i * 0.02 << "," << 60 + i << ",0.1000,-0.2000,0.2236,close,green\n";
    }
    // The extension is in upper case, so the tool is expected to pick PNG output without regard to
    // case.
    const std::string out = path("LOG.PNG");
    const ToolRun r = report("'" + csv + "' -o '" + out + "' --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("samples"), 600);
    // No --height and no --azimuth are given, so there are no millimetre or bearing blocks; no
    // frequency is expected either.
    EXPECT_FALSE(j.contains("frequency_hz"));
    EXPECT_FALSE(j.contains("bearing"));
    EXPECT_FALSE(j.contains("d_mm"));
    EXPECT_DOUBLE_EQ(j.at("x").at("mean").get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(j.at("x").at("std").get<double>(), 0);
    const std::string png = readFile(out);
    ASSERT_GT(png.size(), 8u);
    // A PNG signature begins with one non-text byte followed by "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(ReportTool, ARecordingTooShortForTheSpectrumSaysSo) {
    const std::string bin = path("short.bin");
    // Twenty seconds of samples is enough for the statistics but, as the test's name says, too
    // short for a spectrum.
    writeFile(bin, simulatedRecording("x=0.2,seed=3", 20));
    const ToolRun r = report("'" + bin + "' -o '" + path("short.pdf") + "' --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // A lack of spectrum is a one-line warning, not a failure: the status stays 0 and the PDF is
    // still written.
    EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("no spectrum"), std::string::npos) << r.err;
    EXPECT_FALSE(nlohmann::json::parse(r.out).contains("frequency_hz"));
    EXPECT_TRUE(fs::exists(path("short.pdf")));
}

// Every bad input is one line and status 1, and leaves nothing: no report, no temporary file.
TEST(ReportTool, BadInputsLeaveNothingBehind) {
    const std::string dir = path("bad/");
    fs::create_directories(dir);
    auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + name, std::ios::binary) << text;
        return dir + name;
    };
    // 3000 'A' bytes hold no sample that the recording reader accepts.
    const std::string noise = file("noise.bin", std::string(3000, 'A'));
    const std::string settling = dir + "settling.bin";
    // 0.6 s is shorter than the filter's settling seen above (59 samples), so no reading survives
    // it.
    writeFile(settling, simulatedRecording("seed=4", 0.6)); // some 15 samples
    struct Case {
        std::string args;
        std::string says;
    };
    // The last two cases have a good first input: an output directory that does not exist fails
    // the run, and so does a bad second input.
    const Case cases[] = {
        {"'" + dir + "missing.csv' -o '" + dir + "r.pdf'", "missing.csv: No such file"},
        {"'" + file("empty.csv", "") + "' -o '" + dir + "r.pdf'", "empty.csv: empty file"},
        {"'" + file("empty.bin", "") + "' -o '" + dir + "r.pdf'", "empty.bin: no sample"},
        {"'" + file("other.csv", "a,b\n1,2\n") + "' -o '" + dir + "r.pdf'", "not a monitor CSV"},
        {"'" + noise + "' -o '" + dir + "r.pdf'", "noise.bin: no sample in the recording"},
        {"'" + settling + "' -o '" + dir + "r.pdf'", "no trustworthy reading"},
        {"'" + towerRecording() + "' -o '" + dir + "no/such/dir/r.pdf'", "r.pdf"},
        {"'" + towerRecording() + "' '" + noise + "' -o '" + dir + "r.pdf'", "noise.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Any report or temporary file left by a failing run would show up as a difference from
        // this listing.
        const std::vector<std::string> before = listing(dir);
        const ToolRun r = report(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
        // rfind with position 0 returns 0 only when the error starts with the prefix.
        EXPECT_EQ(r.err.rfind("orvane report: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(dir), before);
    }

    // A report that exists stays whole when the next one fails.
    const std::string kept = dir + "kept.pdf";
    // The good report written first is the baseline that the failing run must not touch.
    ASSERT_EQ(report("'" + towerRecording() + "' -o '" + kept + "'").status, 0);
    const std::string whole = readFile(kept);
    EXPECT_EQ(report("'" + noise + "' -o '" + kept + "'").status, 1);
    EXPECT_EQ(readFile(kept), whole);

    // A directory that may not be written to.
    const std::string locked = dir + "locked/";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // The probe tests whether writing still works despite the permissions; if it does, the check
    // is skipped.
    if (!fs::exists(locked + "probe") && std::ofstream(locked + "probe").good()) {
        fs::remove(locked + "probe"); // root writes anyway: nothing to see here
    } else {
        const ToolRun r = report("'" + towerRecording() + "' -o '" + locked + "r.pdf'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(listing(locked).empty());
    }
    // Full rights are restored so that the scratch directory can be removed or reused later.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(ReportTool, UsageErrorsAreOneLineAndTheUsage) {
    const std::string in = "'" + towerRecording() + "'";
    const std::string out = " -o '" + path("u.pdf") + "'";
    struct Case {
        std::string args;
        const char* says;
    };
    // Each case names the one wrong option or argument that the error line must mention.
    const Case cases[] = {
        {"", "needs an INPUT"},
        {in, "needs -o"},
        {in + " -o '" + path("u.txt") + "'", "u.txt: expected a file name ending in .pdf or .png"},
        {in + out + " -o '" + path("v.pdf") + "'", "--output is given twice"},
        {in + " -o", "--output needs a value"},
        {in + out + " --rate 50 --rate 25", "--rate is given twice"},
        {in + out + " --rate", "--rate needs a value"},
        {in + out + " --rate 0", "--rate 0"},
        {in + out + " --rate fast", "--rate fast"},
        {in + out + " --height -3", "--height -3"},
        {in + out + " --tolerance 1/500", "--tolerance needs --height"},
        {in + out + " --height 30 --tolerance 1/0", "--tolerance 1/0"},
        {in + out + " --azimuth 400", "--azimuth 400"},
        {in + out + " --alarm 0", "--alarm 0"},
        {in + out + " --alarm 95", "--alarm 95"},
        {in + out + " --alarm 25mm", "--alarm 25mm: millimetres need --height"},
        {in + out + " --alarm 0.5deg", "--alarm 0.5deg"},
        {in + out + " --bogus", "unknown argument '--bogus'"},
        {in + out + " --json --json", "--json is given twice"},
        {in + out + " --json=yes", "--json takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = report(c.args);
        expectUsageError(r, c.says);
        EXPECT_EQ(r.err.rfind("orvane report: ", 0), 0u) << r.err;
        // The usage text follows the one-line error, after a newline.
        EXPECT_NE(r.err.find("\nusage: orvane report INPUT..."), std::string::npos) << r.err;
        // No usage error may create the output that its arguments name.
        EXPECT_FALSE(fs::exists(path("u.pdf")));
    }
    // Millimetres at the sensor's height, and "--" before an input that looks like an option.
    const std::string dashed = path("-tower.bin");
    // The file name starts with "-", so it is placed after "--" to be read as an input and not as
    // an option.
    fs::copy_file(towerRecording(), dashed, fs::copy_options::overwrite_existing);
    const ToolRun mm = report(out + " --json --height 30 --alarm 200mm -- '" + dashed + "'");
    ASSERT_EQ(mm.status, 0) << mm.err;
    // 0.5 degrees at 30 m is 262 mm: every reading is above an alarm at 200 mm.
    EXPECT_EQ(nlohmann::json::parse(mm.out).at("above_alarm"), 1);

    // Help is not an error: it goes to stdout with status 0 and covers the options and the gaps.
    const ToolRun help = report("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--alarm"), std::string::npos);
    EXPECT_NE(help.out.find("Gaps:"), std::string::npos);
}

// `orvane report` runs the orvane-report beside it; without one it says where reports come from.
TEST(ReportTool, TheCompanionFindsTheReportProgramOrSaysWhereItIs) {
    const std::string alone = path("alone/");
    fs::create_directories(alone);
    // A lone copy of orvane, with no orvane-report beside it, and PATH=/nonexistent so no search
    // can find one.
    fs::copy_file(ORVANE_TOOL, alone + "orvane", fs::copy_options::overwrite_existing);
    const ToolRun r = runShell("PATH=/nonexistent '" + alone + "orvane' report --help", path(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("orvane-viewer package"), std::string::npos) << r.err;

    // On PATH, when it is not beside.
    const std::string onPath = fs::path(ORVANE_REPORT).parent_path().string();
    const ToolRun found =
        runShell("PATH='" + onPath + "' '" + alone + "orvane' report --version", path(""));
    EXPECT_EQ(found.status, 0) << found.err;
    // The version line starts with "orvane-report ", which shows the command was handed on to that
    // program.
    EXPECT_EQ(found.out.rfind("orvane-report ", 0), 0u) << found.out;
}

} // namespace
