#pragma once

// The CSV that `orvane monitor` and `orvane-viewer --log` write: a header line starting
// time,sample,x,y,total,view,marker (more columns may follow), then one line per reading.

#include "report/reading_series.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::report {

inline constexpr std::string_view kMonitorCsvHeader = "time,sample,x,y,total,view,marker";

// Whether the file starts with the monitor's header (false also when it cannot be read).
bool looksLikeMonitorCsv(const std::string& path);

// Adds every reading of the CSV at `path` to `series`. Returns false with one line in `error`
// (naming the file, and the line where one is at fault) when the file cannot be read, is empty,
// lacks the header, has a malformed line, a time outside 0 to 1e9 s, goes back in time or holds
// no reading.
bool readMonitorCsv(const std::string& path, ReadingSeries& series, std::string& error);

// The blocks the file is read in.
inline constexpr std::size_t kMonitorCsvBlock = 1 << 16;

// The same for a CSV held in memory; `name` stands for the file in `error`. It is read in blocks
// of `blockSize` bytes as the file is: where they end does not change the outcome.
bool parseMonitorCsv(const std::string& name, std::string_view bytes, ReadingSeries& series,
                     std::string& error, std::size_t blockSize = kMonitorCsvBlock);

} // namespace orvane::report
