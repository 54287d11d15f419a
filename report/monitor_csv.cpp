/*
 * Reads the monitor's CSV into a ReadingSeries through libcsv, from a file or from memory, both
 * fed block by block into one parser loop. libcsv hands each field and each row end to a Reader.
 * The Reader checks the first row against the header names. From each later row it parses time, x,
 * y and total, rejects a time out of range or going back, and adds the reading to the series. The
 * first fault becomes the only error, naming the file and row, and no further block is read.
 */
#include "report/monitor_csv.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::report {
namespace {

constexpr std::size_t kColumns = 7;
// The monitor counts seconds from its start; a time beyond some 30 years is a garbled line (and
// the figures take steps, days and chart buckets of it as whole numbers).
constexpr double kMaxTime = 1e9;
constexpr const char* kColumnNames[kColumns] = {"time",  "sample", "x",     "y",
                                                "total", "view",   "marker"};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// libcsv calls back per field and per row; this collects a row and checks it. Lines are
// counted as rows: the monitor writes no empty lines and no quoted line breaks.
struct Reader {
    explicit Reader(const std::string& p, ReadingSeries& s) : path(p), series(s) {}

    // Keeps only the first seven fields of a row, so a line with more columns still passes; a null
    // text from the parser becomes an empty field.
    void field(const char* text, std::size_t length) {
        if (fields.size() < kColumns)
            fields.emplace_back(text ? text : "", text ? length : 0);
        else
            ++extraFields;
    }

    // Once an error is set, later rows of the same block are only discarded, so the error keeps
    // naming the first bad line.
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

    // Only columns 0, 2, 3 and 4 are parsed; sample, view and marker need only be present.
    // Example: 12.5,7,0.1,-0.2,0.22,0,0 adds Reading{12.5, 0.1, -0.2, 0.22}.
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
        if (!(r.time >= 0 && r.time <= kMaxTime)) {
            fail("time " + fields[0] + " is not in 0 to 1e9 seconds");
            return;
        }
        // Compared with the last accepted row only: equal times pass, and the first data row has
        // nothing to compare with.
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

    // The row number is the one endRow has counted, with the header as row 1.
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

// Compares only as many bytes as the header has, so extra columns after marker still match; a file
// shorter than the header fails.
bool looksLikeMonitorCsv(const std::string& path) {
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in)
        return false;
    char start[kMonitorCsvHeader.size()];
    return std::fread(start, 1, sizeof start, in.get()) == sizeof start &&
           std::string_view(start, sizeof start) == kMonitorCsvHeader;
}

namespace {

// Takes up to `capacity` bytes of the CSV into `block`; fewer only at its end, or after a failed
// read, which sets `readError`.
using NextBlock = std::function<std::size_t(char* block, std::size_t capacity, int& readError)>;

bool parseBlocks(const std::string& name, std::size_t blockSize, const NextBlock& next,
                 ReadingSeries& series, std::string& error) {
    csv_parser parser;
    if (csv_init(&parser, CSV_APPEND_NULL) != 0) {
        error = name + ": out of memory";
        return false;
    }
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> freeParser(&parser, &csv_free);
    Reader reader(name, series);
    // At least one byte, so that a zero blockSize cannot make every read look full and loop
    // forever.
    std::vector<char> block(std::max<std::size_t>(blockSize, 1));
    std::uint64_t bytes = 0;
    for (;;) {
        int readError = 0;
        const std::size_t n = next(block.data(), block.size(), readError);
        bytes += n;
        if (n > 0 && csv_parse(&parser, block.data(), n, onField, onRow, &reader) != n) {
            error = name + ": " + csv_strerror(csv_error(&parser));
            return false;
        }
        // After a row has failed, the rest of the input is not read.
        if (!reader.error.empty())
            break;
        if (n < block.size()) {
            if (readError) {
                error = name + ": " + std::strerror(readError);
                return false;
            }
            // A short block without readError is the end; csv_fini delivers a last row that has no
            // line break.
            csv_fini(&parser, onField, onRow, &reader);
            break;
        }
    }
    if (!reader.error.empty()) {
        error = reader.error;
        return false;
    }
    // Either no bytes came, or no row ended, not even the header.
    if (bytes == 0 || reader.line == 0) {
        error = name + ": empty file";
        return false;
    }
    if (reader.rows == 0) {
        error = name + ": no readings after the header";
        return false;
    }
    return true;
}

} // namespace

bool readMonitorCsv(const std::string& path, ReadingSeries& series, std::string& error) {
    File in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const NextBlock next = [&in](char* block, std::size_t capacity, int& readError) {
        // errno is cleared first so a code left by an earlier call is not reported; EIO is used
        // when the stream failed without setting errno.
        errno = 0;
        const std::size_t n = std::fread(block, 1, capacity, in.get());
        if (n < capacity && std::ferror(in.get()))
            readError = errno ? errno : EIO;
        return n;
    };
    return parseBlocks(path, kMonitorCsvBlock, next, series, error);
}

bool parseMonitorCsv(const std::string& name, std::string_view bytes, ReadingSeries& series,
                     std::string& error, std::size_t blockSize) {
    // Consumes the view in capacity-sized slices and never sets readError. Example: 10 bytes at
    // blockSize 4 come as 4, 4, 2, and the short 2 ends the loop; 8 bytes come as 4, 4, 0.
    const NextBlock next = [&bytes](char* block, std::size_t capacity, int&) {
        const std::size_t n = std::min(capacity, bytes.size());
        std::copy_n(bytes.data(), n, block);
        bytes.remove_prefix(n);
        return n;
    };
    return parseBlocks(name, blockSize, next, series, error);
}

} // namespace orvane::report
