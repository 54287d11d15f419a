#pragma once

// The report as a person reads it: one or two A4 pages (PDF), or the same pages as one PNG,
// drawn with Qt (QPainter, Qt Charts). Needs a QApplication; the program that makes reports runs
// it on Qt's offscreen platform.

#include "report/report_builder.h"

#include <memory>
#include <string>

class QSaveFile;

namespace orvane::report {

class ReportFile {
public:
    ReportFile();
    ~ReportFile();

    // `path` ends in .pdf or .png (any case). Opens a temporary file beside it, so that an
    // unwritable place is known before any work; false with one line in `error`.
    bool open(const std::string& path, std::string& error);
    // Draws the report into the temporary file and renames it to the path. On failure nothing
    // is left behind, neither the temporary file nor a part of the report.
    bool write(const ReportFigures& figures, std::string& error);

private:
    std::string path_;
    bool png_ = false;
    std::unique_ptr<QSaveFile> file_;
};

// Whether `path` names a file the report can be written as.
bool isReportPath(const std::string& path);

} // namespace orvane::report
