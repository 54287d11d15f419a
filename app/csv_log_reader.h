#pragma once

#include <functional>
#include <istream>
#include <string>

namespace orvane {

// One row of a log as orvane monitor and the viewer's --log write it (app/csv_sink.h): the time
// in seconds and X^ and Y^ in degrees, as the boxes show them.
struct LoggedReading {
    double seconds = 0;
    double x = 0;
    double y = 0;
};

// Reads such a log: a header naming the columns, time, x and y among them wherever they stand
// (other columns, such as the ones later versions add, are passed over), then one row per
// reading. Blank lines and a carriage return before a newline are ignored. Hands each row to
// `row` in order. False at the first line that is not so, with one line in `error` naming it.
bool readCsvLog(std::istream& in, const std::function<void(const LoggedReading&)>& row,
                std::string& error);

} // namespace orvane
