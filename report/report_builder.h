#pragma once

// A report's figures from its inputs: monitor CSVs and recordings.

#include "report/reading_series.h"
#include "report/spectrum.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::report {

struct ReportFigures {
    ReportSettings settings;
    // Where the readings came from (the CSVs, or the recordings when there is no CSV) and the
    // spectrum (the recordings).
    std::vector<std::string> readingSources, spectrumSources;
    ReadingFigures readings;
    std::optional<Spectrum> spectrum;
    // Why there is no spectrum although there are recordings; empty otherwise.
    std::string spectrumNote;
};

// A monitor CSV starts with the monitor's header, or is named *.csv (and then must have it);
// anything else is taken as a recording.
bool isMonitorCsv(const std::string& path);

// The readings come from the CSVs when there are any, else from the recordings' trustworthy
// samples (those after the filter has settled); inputs of one kind are joined in the order
// given, each after the last, with a gap of unknown length between them. The spectrum comes
// from the recordings' unfiltered samples. Returns false with one line in `error` when an input
// cannot be read or holds nothing usable.
bool buildReport(const std::vector<std::string>& inputs, const ReportSettings& settings,
                 ReportFigures& figures, std::string& error);

} // namespace orvane::report
