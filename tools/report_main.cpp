// orvane-report, which `orvane report` runs: the command line of a report. The work is in
// report/ (figures, and the drawing with Qt); this keeps to the options.

#include "app/command_line.h"
#include "orvane_version.h"
#include "report/report_builder.h"
#include "report/report_document.h"
#include "report/report_json.h"
#include "report/report_options.h"
#include "sensor/tower_geometry.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Statuses main returns itself; usage mistakes go through cli::parseCommand and cli::refuse
// instead, and the footer text lists all three statuses, so it must change along with these.
constexpr int kExitOk = 0, kExitFailure = 1;

constexpr const char* kSynopsis = "orvane report INPUT... -o REPORT.pdf|REPORT.png [OPTIONS]";

constexpr const char* kDescription =
    "Makes a report a tower's owner can read (A4, one or two pages) from what was recorded on the\n"
    "tower: the period, readings and gaps; X^, Y^ and Total over time with the alarm and\n"
    "tolerance; the path of the lean seen from above; their statistics; the mean lean's\n"
    "direction; the share of readings within the tolerance and above the alarm; from a\n"
    "recording, the tower's first natural frequency; for more than a day, the mean lean per day.";

// The JSON field list and exit statuses stated here describe reportJson and main's returns;
// editing either means editing this text too.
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

// Reader that cli::addValue uses for -o; its first parameter is ignored. A name that isReportPath
// rejects, such as "-o out.svg", fails here with a message naming the path, and value is only set
// on success.
bool readOutput(std::string_view, std::string_view text, std::string& value, std::string& error) {
    const std::string path(text);
    if (!orvane::report::isReportPath(path)) {
        error = "-o " + path + ": expected a file name ending in .pdf or .png";
        return false;
    }
    value = path;
    return true;
}

// Qt's warnings (a missing runtime directory, font substitutions) are not the user's business:
// what goes wrong with a report is one line of ours.
void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Only critical and fatal messages reach stderr, with the same "orvane report:" prefix as
    // failure(); warnings, info and debug output are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "orvane report: %s\n", message.toLocal8Bit().constData());
}

// Reports a failure that happens after the command line was accepted: one line on stderr, then
// status 1 for main to return.
int failure(const std::string& message) {
    std::fprintf(stderr, "orvane report: %s\n", message.c_str());
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    namespace cli = orvane::cli;
    using orvane::report::ReportSettings;
    // The description becomes the help text; configure and setSynopsis run before any option is
    // added.
    CLI::App app(kDescription, "orvane report");
    cli::configure(app);
    cli::setSynopsis(app, kSynopsis);
    app.footer(kFooter);

    ReportSettings settings;
    // A reference into settings, so --height, --tolerance and --azimuth write straight into
    // settings.geometry and nothing is copied back later.
    orvane::TowerGeometry& geometry = settings.geometry;
    std::vector<std::string> inputs;
    // Kept optional so their absence can be seen after parsing: a missing output is refused, and
    // alarm is converted only once the geometry has been checked.
    std::optional<std::string> output, alarm;
    std::optional<double> rate;
    bool json = false, version = false;
    // TakeAll collects every positional argument in the order given, which matters because inputs
    // of one kind are joined in that order.
    app.add_option("INPUT", inputs, "monitor CSVs and recordings")
        ->type_name("")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli::addValue<std::string>(app, "-o,--output", output, readOutput, "REPORT.pdf|REPORT.png",
                               "the report: a PDF, or the same pages as one PNG");
    cli::addFlag(app, "--json", json, "also print the figures as one JSON object");
    cli::addValue<double>(app, "--rate", rate,
                          cli::readWith<double, orvane::report::parseReportRate>, "HZ",
                          "frames per second of the recordings (default 50)");
    cli::addValue<double>(app, "--height", geometry.height,
                          cli::readWith<double, orvane::parseHeight>, "M",
                          "the sensor's height above the tower's base, metres");
    cli::addValue<orvane::Tolerance>(
        app, "--tolerance", geometry.tolerance,
        cli::readWith<orvane::Tolerance, orvane::parseTolerance>, "1/N|MM",
        "the allowed displacement from plumb: 1/N of the height, or MM millimetres");
    cli::addValue<double>(app, "--azimuth", geometry.azimuth,
                          cli::readWith<double, orvane::parseAzimuth>, "DEG",
                          "compass bearing of the view's +X axis, degrees");
    // Read once --height is known: millimetres are taken at the sensor's height.
    cli::addValue<std::string>(
        app, "--alarm", alarm, cli::readText, "DEG|MMmm",
        "alarm threshold: degrees of total tilt, or MMmm from plumb (needs --height)");
    cli::addFlag(app, "--version", version, "show the version");

    // argv[0] is left out. parseCommand returns a status when the program should stop (for example
    // help or a bad option) and nothing when it should go on.
    const std::vector<char*> args(argv + 1, argv + argc);
    if (const std::optional<int> status = cli::parseCommand(app, args))
        return *status;
    // Checked before the INPUT and -o requirements, so "--version" on its own succeeds.
    if (version) {
        std::printf("orvane-report %s\n", ORVANE_VERSION);
        return kExitOk;
    }
    if (inputs.empty())
        return cli::refuse(app, "needs an INPUT: a monitor CSV or a recording");
    if (!output)
        return cli::refuse(app, "needs -o REPORT.pdf|REPORT.png");
    // Only an explicit --rate replaces the rate that ReportSettings starts with.
    if (rate)
        settings.rate = *rate;
    std::string error;
    // The geometry is checked before --alarm is read, because an alarm given as MMmm is turned
    // into degrees using geometry.height.
    if (!orvane::checkGeometry(geometry, error))
        return cli::refuse(app, error);
    if (alarm) {
        double degrees = 0;
        if (!orvane::report::parseReportAlarm(*alarm, geometry.height, degrees, error))
            return cli::refuse(app, error);
        settings.alarm = degrees;
    }

    // Reports are drawn off screen: no display is needed, nor used when there is one. Qt gets no
    // arguments of ours to read.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable is set and the handler installed before QApplication is constructed,
    // so both take effect from its start.
    qInstallMessageHandler(qtMessage);
    // Qt receives only the program name, so user arguments are never read as Qt options. qtArgc
    // must outlive application, because QApplication keeps a reference to argc.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);

    orvane::report::ReportFile file;
    // file.open runs before buildReport, so its error is reported before any input is read.
    if (!file.open(*output, error))
        return failure(error);
    orvane::report::ReportFigures figures;
    if (!orvane::report::buildReport(inputs, settings, figures, error))
        return failure(error);
    // A non-empty note means the report has no spectrum; it is printed as a notice and the exit
    // status stays 0.
    if (!figures.spectrumNote.empty())
        std::fprintf(stderr, "orvane report: no spectrum: %s\n", figures.spectrumNote.c_str());
    if (!file.write(figures, error))
        return failure(error);
    // The JSON is printed only after the report was written. A negative printf result or a failed
    // fflush gives status 1, because a truncated JSON line on stdout would otherwise pass
    // unnoticed.
    if (json && (std::printf("%s\n", orvane::report::reportJson(figures).c_str()) < 0 ||
                 std::fflush(stdout) != 0))
        return failure("standard output: cannot write the JSON");
    return kExitOk;
}
