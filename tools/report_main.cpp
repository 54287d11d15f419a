// orvane-report, which `orvane report` runs: the command line of a report. The work is in
// report/ (figures, and the drawing with Qt); this keeps to the options.

#include "orvane_version.h"
#include "report/report_builder.h"
#include "report/report_document.h"
#include "report/report_json.h"
#include "report/report_options.h"
#include "sensor/tower_geometry.h"

#include <CLI/CLI.hpp>
#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2;

constexpr const char* kUsage =
    "usage: orvane report INPUT... -o REPORT.pdf|REPORT.png [--json] [--rate HZ] [--height M]\n"
    "                     [--tolerance 1/N|MM] [--azimuth DEG] [--alarm DEG|MMmm]\n";

constexpr const char* kDescription =
    "Makes a report a tower's owner can read (A4, one or two pages) from what was recorded on the\n"
    "tower: the period, readings and gaps; X^, Y^ and Total over time with the alarm and\n"
    "tolerance; the path of the lean seen from above; their statistics; the mean lean's\n"
    "direction; the share of readings within the tolerance and above the alarm; from a\n"
    "recording, the tower's first natural frequency; for more than a day, the mean lean per day.";

constexpr const char* kFooter =
    "Inputs:\n"
    "  A monitor CSV (orvane monitor, orvane-viewer --log; it starts with the line\n"
    "  time,sample,x,y,total,view,marker, and may have more columns) gives readings at the times\n"
    "  of its time column. A recording (--record) gives the readings the viewer would have shown,\n"
    "  decoded with its arithmetic, at --rate frames a second, and the unfiltered samples for the\n"
    "  spectrum. With any CSV the readings come from the CSVs and recordings give the spectrum\n"
    "  only. Inputs of one kind are joined in the order given, each after the last, with a gap of\n"
    "  unknown length between them (their clocks are their own).\n"
    "Gaps:\n"
    "  A time without a trustworthy reading: in a CSV, a step in time longer than 2 s (after "
    "which\n"
    "  the viewer shows no number) and longer than 3 times the median step; in a recording, the\n"
    "  same for its frame clock (a run of frames the filter refused), and the sensor starting\n"
    "  again (the program reconnected; the time it was away is not in the bytes). The filter's\n"
    "  settling at the start of a recording is not a gap: the period starts after it.\n"
    "Spectrum:\n"
    "  Welch's method on the unfiltered horizontal components, about 80 s segments (20 s for\n"
    "  recordings under about 3.5 minutes); it needs at least 30 s at 50 frames/s, else it is\n"
    "  left out with a line that says so. Its largest peak from 0.1 Hz to half the frame rate is\n"
    "  the first natural frequency.\n"
    "--json prints on standard output: samples, start, end, gaps, x, y, total ({mean, std, min,\n"
    "  max, p2p}, degrees), direction, bearing (with --azimuth), dx_mm, dy_mm, d_mm (with\n"
    "  --height), within_tolerance (with --tolerance), above_alarm (with --alarm), frequency_hz\n"
    "  and frequency_resolution_hz (with a spectrum).\n"
    "Exit status: 0 done, 1 an input or the output failed (one line, nothing written), 2 usage.";

int usageError(const std::string& message) {
    std::fprintf(stderr, "orvane report: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Qt's warnings (a missing runtime directory, font substitutions) are not the user's business:
// what goes wrong with a report is one line of ours.
void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "orvane report: %s\n", message.toLocal8Bit().constData());
}

int failure(const std::string& message) {
    std::fprintf(stderr, "orvane report: %s\n", message.c_str());
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    using orvane::report::ReportSettings;
    CLI::App cli(kDescription, "orvane report");
    cli.footer(kFooter);
    cli.set_version_flag("--version", std::string("orvane-report ") + ORVANE_VERSION);
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    std::vector<std::string> inputs;
    std::string output, rate, height, tolerance, azimuth, alarm;
    bool json = false;
    cli.add_option("INPUT", inputs, "monitor CSVs and recordings")
        ->type_name("FILE")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_option("-o,--output", output, "the report: a PDF, or the same pages as one PNG")
        ->type_name("REPORT.pdf|REPORT.png")
        ->required();
    cli.add_flag("--json", json, "also print the figures as one JSON object");
    cli.add_option("--rate", rate, "frames per second of the recordings (default 50)")
        ->type_name("HZ");
    cli.add_option("--height", height, "the sensor's height above the tower's base, metres")
        ->type_name("M");
    cli.add_option("--tolerance", tolerance,
                   "the allowed displacement from plumb: 1/N of the height, or MM millimetres")
        ->type_name("1/N|MM");
    cli.add_option("--azimuth", azimuth, "compass bearing of the view's +X axis, degrees")
        ->type_name("DEG");
    cli.add_option("--alarm", alarm,
                   "alarm threshold: degrees of total tilt, or MMmm from plumb (needs --height)")
        ->type_name("DEG|MMmm");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return kExitOk;
    } catch (const CLI::Success&) {
        std::fputs(cli.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }

    ReportSettings settings;
    std::string error;
    if (!rate.empty() && !orvane::report::parseReportRate(rate, settings.rate, error))
        return usageError(error);
    orvane::TowerGeometry& geometry = settings.geometry;
    if (!height.empty()) {
        double h = 0;
        if (!orvane::parseHeight(height, h, error))
            return usageError(error);
        geometry.height = h;
    }
    if (!tolerance.empty()) {
        orvane::Tolerance t;
        if (!orvane::parseTolerance(tolerance, t, error))
            return usageError(error);
        geometry.tolerance = t;
    }
    if (!azimuth.empty()) {
        double a = 0;
        if (!orvane::parseAzimuth(azimuth, a, error))
            return usageError(error);
        geometry.azimuth = a;
    }
    if (!orvane::checkGeometry(geometry, error))
        return usageError(error);
    if (!alarm.empty()) {
        double degrees = 0;
        if (!orvane::report::parseReportAlarm(alarm, geometry.height, degrees, error))
            return usageError(error);
        settings.alarm = degrees;
    }
    if (!orvane::report::isReportPath(output))
        return usageError("-o " + output + ": expected a file name ending in .pdf or .png");

    // Reports are drawn off screen: no display is needed, nor used when there is one. Qt gets no
    // arguments of ours to read.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(qtMessage);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);

    orvane::report::ReportFile file;
    if (!file.open(output, error))
        return failure(error);
    orvane::report::ReportFigures figures;
    if (!orvane::report::buildReport(inputs, settings, figures, error))
        return failure(error);
    if (!figures.spectrumNote.empty())
        std::fprintf(stderr, "orvane report: no spectrum: %s\n", figures.spectrumNote.c_str());
    if (!file.write(figures, error))
        return failure(error);
    if (json && (std::printf("%s\n", orvane::report::reportJson(figures).c_str()) < 0 ||
                 std::fflush(stdout) != 0))
        return failure("standard output: cannot write the JSON");
    return kExitOk;
}
