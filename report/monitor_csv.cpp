#include "report/monitor_csv.h"

#include <csv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace orvane::report {
namespace {

constexpr std::size_t kBlockSize = 1 << 16;
constexpr std::size_t kColumns = 7;
constexpr const char* kColumnNames[kColumns] = {"time",  "sample", "x",     "y",
                                                "total", "view",   "marker"};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// libcsv calls back per field and per row; this collects a row and checks it. Lines are
// counted as rows: the monitor writes no empty lines and no quoted line breaks.
struct Reader {
    explicit Reader(const std::string& p, ReadingSeries& s) : path(p), series(s) {}

    void field(const char* text, std::size_t length) {
        if (fields.size() < kColumns)
            fields.emplace_back(text ? text : "", text ? length : 0);
        else
            ++extraFields;
    }

    void endRow() {
        ++line;
        if (!error.empty()) {
            fields.clear();
            return;
        }
        if (line == 1)
            checkHeader();
        else
            takeRow();
        fields.clear();
        extraFields = 0;
    }

    void checkHeader() {
        bool good = fields.size() == kColumns;
        for (std::size_t i = 0; good && i < kColumns; ++i)
            good = fields[i] == kColumnNames[i];
        if (!good)
            error = path + ": not a monitor CSV (its first line does not start with " +
                    std::string(kMonitorCsvHeader) + ")";
    }

    void takeRow() {
        if (fields.size() < kColumns) {
            fail("expected at least 7 fields, found " + std::to_string(fields.size()));
            return;
        }
        double values[4];
        const std::size_t columns[4] = {0, 2, 3, 4};
        for (int i = 0; i < 4; ++i)
            if (!parseFiniteNumber(fields[columns[i]], values[i])) {
                fail(std::string(kColumnNames[columns[i]]) + " \"" + fields[columns[i]] +
                     "\" is not a number");
                return;
            }
        const Reading r{values[0], values[1], values[2], values[3]};
        if (rows > 0 && r.time < previousTime) {
            char text[128];
            std::snprintf(text, sizeof text, "time goes back from %.3f to %.3f", previousTime,
                          r.time);
            fail(text);
            return;
        }
        previousTime = r.time;
        ++rows;
        series.add(r);
    }

    void fail(const std::string& what) { error = path + ":" + std::to_string(line) + ": " + what; }

    const std::string& path;
    ReadingSeries& series;
    std::vector<std::string> fields;
    std::size_t extraFields = 0;
    std::uint64_t line = 0, rows = 0;
    double previousTime = 0;
    std::string error;
};

void onField(void* text, std::size_t length, void* reader) {
    static_cast<Reader*>(reader)->field(static_cast<const char*>(text), length);
}

void onRow(int, void* reader) {
    static_cast<Reader*>(reader)->endRow();
}

} // namespace

bool looksLikeMonitorCsv(const std::string& path) {
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in)
        return false;
    char start[kMonitorCsvHeader.size()];
    return std::fread(start, 1, sizeof start, in.get()) == sizeof start &&
           std::string_view(start, sizeof start) == kMonitorCsvHeader;
}

bool readMonitorCsv(const std::string& path, ReadingSeries& series, std::string& error) {
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    csv_parser parser;
    if (csv_init(&parser, CSV_APPEND_NULL) != 0) {
        error = path + ": out of memory";
        return false;
    }
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> freeParser(&parser, &csv_free);
    Reader reader(path, series);
    std::vector<char> block(kBlockSize);
    std::uint64_t bytes = 0;
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
        bytes += n;
        if (n > 0 && csv_parse(&parser, block.data(), n, onField, onRow, &reader) != n) {
            error = path + ": " + csv_strerror(csv_error(&parser));
            return false;
        }
        if (!reader.error.empty())
            break;
        if (n < block.size()) {
            if (std::ferror(in.get())) {
                error = path + ": " + std::strerror(errno ? errno : EIO);
                return false;
            }
            csv_fini(&parser, onField, onRow, &reader);
            break;
        }
    }
    if (!reader.error.empty()) {
        error = reader.error;
        return false;
    }
    if (bytes == 0 || reader.line == 0) {
        error = path + ": empty file";
        return false;
    }
    if (reader.rows == 0) {
        error = path + ": no readings after the header";
        return false;
    }
    return true;
}

} // namespace orvane::report
