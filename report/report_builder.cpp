/*
 * Sorts the inputs into monitor CSVs and recordings and pours their readings into one
 * ReadingSeries. It then decodes each recording once through callbacks: every sample's unfiltered
 * components go to a HorizontalSpectrum, and its settled readings go to the series only when no
 * CSV was given. breakHere is called on the series and the spectrum before each input and on each
 * restart, so that a join counts as a break rather than as continuous time. The first input that
 * fails or yields no sample ends the build with its error.
 */
#include "report/report_builder.h"

#include "report/monitor_csv.h"
#include "report/recording_input.h"
#include "sensor/fir_coefficients.h"

#include <algorithm>
#include <cctype>

namespace orvane::report {

// The suffix is tested on a lowercased copy, so ".CSV" counts too. A *.csv name decides alone
// through the short-circuit, and its header is left for readMonitorCsv to check.
bool isMonitorCsv(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.ends_with(".csv") || looksLikeMonitorCsv(path);
}

bool buildReport(const std::vector<std::string>& inputs, const ReportSettings& settings,
                 ReportFigures& figures, std::string& error) {
    // Reset first, so nothing from an earlier call survives into these figures.
    figures = ReportFigures{};
    figures.settings = settings;
    std::vector<std::string> csvs, recordings;
    for (const std::string& path : inputs)
        (isMonitorCsv(path) ? csvs : recordings).push_back(path);

    ReadingSeries series(settings);
    for (const std::string& path : csvs) {
        series.breakHere();
        if (!readMonitorCsv(path, series, error))
            return false;
    }

    HorizontalSpectrum spectrum(settings.rate);
    // Decided once, before the loop: with any CSV present, recordings feed only the spectrum, and
    // their trusted samples are dropped.
    const bool readingsFromRecordings = csvs.empty();
    for (const std::string& path : recordings) {
        spectrum.breakHere();
        if (readingsFromRecordings)
            series.breakHere();
        // Counted per recording through the lambda's reference capture, so a file that decodes
        // without error but holds no sample frame is still refused.
        std::uint64_t samples = 0;
        RecordingCallbacks callbacks;
        callbacks.sample = [&](const RecordedSample& s) {
            ++samples;
            spectrum.add(s.raw[0], s.raw[2]);
            if (readingsFromRecordings && s.trusted)
                series.add({s.time, s.x, s.y, s.total});
        };
        callbacks.restart = [&] {
            spectrum.breakHere();
            if (readingsFromRecordings)
                series.breakHere();
        };
        if (!decodeRecording(path, settings.rate, callbacks, error))
            return false;
        if (samples == 0) {
            error = path + ": no sample in the recording";
            return false;
        }
    }
    if (series.empty()) {
        // Only recordings too short for the filter to settle come here.
        error = (recordings.size() == 1 ? recordings.front() + ": " : std::string()) +
                "no trustworthy reading: the filter settles after " +
                std::to_string(firSettledSampleCount()) + " samples";
        return false;
    }

    // The sources named in the report follow the same choice as the readings did.
    figures.readingSources = readingsFromRecordings ? recordings : csvs;
    figures.spectrumSources = recordings;
    figures.readings = series.figures();
    if (!recordings.empty()) {
        // The spectrum's reason for giving no result is written into spectrumNote. The note is
        // cleared whenever a spectrum does come back, so it stays empty unless the spectrum is
        // missing.
        figures.spectrum = spectrum.result(figures.spectrumNote);
        if (figures.spectrum)
            figures.spectrumNote.clear();
    }
    return true;
}

} // namespace orvane::report
