/*
 * Reads a CSV log line by line. The first non-blank line is the header and fixes where time, x and
 * y stand. Each later non-blank line is split on commas, those three fields are read with
 * parseFiniteNumber, and the row goes to the callback before the next line is read. Line numbers
 * in errors count blank lines too.
 */
#include "app/csv_log_reader.h"

#include "sensor/tower_geometry.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

// The fields of one line; the log quotes nothing, so a comma always separates.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    // "a,,b" gives "a", "", "b", and a trailing comma gives a final empty field.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

// Where each of time, x and y stands in the header.
struct Columns {
    std::optional<std::size_t> time, x, y;
};

} // namespace

bool readCsvLog(std::istream& in, const std::function<void(const LoggedReading&)>& row,
                std::string& error) {
    std::optional<Columns> columns;
    std::string text;
    for (unsigned long number = 1; std::getline(in, text); ++number) {
        std::string_view line = text;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::vector<std::string_view> fields = fieldsOf(line);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!columns) {
            Columns found;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                std::optional<std::size_t>* column = fields[i] == "time" ? &found.time
                                                     : fields[i] == "x"  ? &found.x
                                                     : fields[i] == "y"  ? &found.y
                                                                         : nullptr;
                // When a name appears twice in the header, the first column holding it wins.
                if (column && !*column)
                    *column = i;
            }
            if (!found.time || !found.x || !found.y) {
                error = where + "expected a header naming the columns time, x and y";
                return false;
            }
            columns = found;
            continue;
        }
        // Header "time,a,x,y" gives needed = 4, so a row of three fields is refused.
        const std::size_t needed = std::max({*columns->time, *columns->x, *columns->y}) + 1;
        LoggedReading reading;
        if (fields.size() < needed || !parseFiniteNumber(fields[*columns->time], reading.seconds) ||
            !parseFiniteNumber(fields[*columns->x], reading.x) ||
            !parseFiniteNumber(fields[*columns->y], reading.y)) {
            error = where + "expected numbers in the columns time, x and y";
            return false;
        }
        row(reading);
    }
    // bad() is checked only after the loop; reaching end of file alone is not an error.
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    // A stream holding only blank lines has no header.
    if (!columns) {
        error = "is empty: expected a header naming the columns time, x and y";
        return false;
    }
    return true;
}

} // namespace orvane
