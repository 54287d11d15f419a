/*
 * Opens and writes one output's file: either one fixed path, or one file per UTC day named
 * PREFIX-YYYY-MM-DD.EXT in a directory. check runs first on the options alone. open picks the file
 * for the first timestamp, and roll is asked before each write so that daily output moves forward
 * to a new day's file. Moving to a new day also prunes day files older than keepDays. Days are
 * std::chrono sys_days, and their "YYYY-MM-DD" text sorts in day order.
 */
#include "app/output_file.h"

#include "platform/low_io.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace orvane {
namespace {

using Days = std::chrono::sys_days;

// floor takes negative fractions to the earlier second, so -0.5 falls on the day before
// 1970-01-01.
Days dayOf(double unixTime) {
    const auto seconds = std::chrono::sys_seconds(
        std::chrono::seconds(static_cast<long long>(std::floor(unixTime))));
    return std::chrono::floor<std::chrono::days>(seconds);
}

// Zero-padded, so every day is exactly 10 characters, which dailyFileDay relies on.
std::string format(Days day) {
    const std::chrono::year_month_day ymd(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// "YYYY-MM-DD" to a day; false for anything else.
bool parseDay(const std::string& text, Days& day) {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    // The trailing %c turns any extra character into a fourth conversion, which is refused;
    // "2024-1-011" is refused that way.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3)
        return false;
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                          std::chrono::day(d)};
    // ok() refuses days that do not exist, such as month 13 or the 31st of a 30-day month.
    if (!ymd.ok())
        return false;
    day = Days(ymd);
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // Adds a slash only when one is missing, so "logs/" and "logs" give the same path.
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

} // namespace

std::string utcDay(double unixTime) {
    return format(dayOf(unixTime));
}

bool dailyFileDay(const std::string& name, const std::string& prefix, const std::string& extension,
                  std::string& day) {
    // The expected length is prefix, '-', 10 and extension: prefix "tilt" with ".csv" gives 19.
    const std::size_t size = prefix.size() + 1 + 10 + extension.size();
    if (name.size() != size || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] != '-' ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const std::string text = name.substr(prefix.size() + 1, 10);
    Days parsed;
    if (!parseDay(text, parsed))
        return false;
    day = text;
    return true;
}

OutputFile::~OutputFile() {
    std::string ignored;
    close(ignored);
}

bool OutputFile::check(const OutputFileSpec& files, std::string& error) {
    // For daily files only the prefix and the directory are checked; existing day files are fine
    // because they are always appended to.
    if (files.directory) {
        if (files.path.empty() || files.path.find('/') != std::string::npos || files.path == "." ||
            files.path == "..") {
            error = files.option + " " + files.path +
                    ": with --output-dir it names the files' prefix, not a path";
            return false;
        }
        struct stat st {};
        if (::stat(files.directory->c_str(), &st) != 0) {
            error = "--output-dir " + *files.directory + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = "--output-dir " + *files.directory + ": not a directory";
            return false;
        }
        return true;
    }
    struct stat st {};
    // Only Create refuses an existing file; a file made after this check is still refused by
    // O_EXCL in openDay.
    if (files.mode == OutputFileSpec::Mode::Create && ::stat(files.path.c_str(), &st) == 0) {
        error = files.path + " exists; give --force to overwrite it or --append to go on in it";
        return false;
    }
    return true;
}

bool OutputFile::openDay(const std::string& day, bool& fresh, std::string& error) {
    const bool daily = files_.directory.has_value();
    const std::string path =
        daily ? joinPath(*files_.directory, files_.path + "-" + day + files_.extension)
              : files_.path;
    // Day files are always appended to, whatever the mode.
    const OutputFileSpec::Mode mode = daily ? OutputFileSpec::Mode::Append : files_.mode;
    int flags = O_WRONLY | O_CREAT | O_BINARY;
    // Create uses O_EXCL, which is why EEXIST is given the "exists" message.
    flags |= mode == OutputFileSpec::Mode::Append      ? O_APPEND
             : mode == OutputFileSpec::Mode::Overwrite ? O_TRUNC
                                                       : O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno == EEXIST
                    ? path + " exists; give --force to overwrite it or --append to go on in it"
                    : "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Fresh when the file is empty, and also when fstat fails.
    fresh = ::fstat(fd, &st) != 0 || st.st_size == 0;
    fd_ = fd;
    path_ = path;
    day_ = day;
    return true;
}

bool OutputFile::open(const OutputFileSpec& files, double unixTime, bool& fresh,
                      std::string& error) {
    files_ = files;
    const std::string today = utcDay(unixTime);
    if (!openDay(today, fresh, error))
        return false;
    // Pruning happens only for daily files.
    if (files_.directory)
        prune(today);
    return true;
}

bool OutputFile::roll(double unixTime, bool& rolled, bool& fresh, std::string& error) {
    rolled = false;
    // Does nothing for a single file or when nothing is open.
    if (!files_.directory || fd_ < 0)
        return true;
    const std::string day = utcDay(unixTime);
    // Only forward: a clock set back a little does not reopen yesterday's file.
    if (day <= day_)
        return true;
    // If the old file fails to close, fd_ is already -1 and the new one is not opened.
    if (!close(error))
        return false;
    if (!openDay(day, fresh, error))
        return false;
    rolled = true;
    prune(day);
    return true;
}

void OutputFile::prune(const std::string& today) {
    if (!files_.keepDays || !files_.directory)
        return;
    Days now;
    if (!parseDay(today, now))
        return;
    // The last N days are kept, today's among them.
    const Days oldestKept = now - std::chrono::days(*files_.keepDays - 1);
    std::error_code failed;
    // With the error_code overload, a directory that cannot be read ends the loop quietly, and
    // failed removals are ignored.
    for (const auto& entry : std::filesystem::directory_iterator(*files_.directory, failed)) {
        std::string day;
        Days parsed;
        if (dailyFileDay(entry.path().filename().string(), files_.path, files_.extension, day) &&
            parseDay(day, parsed) && parsed < oldestKept) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

int OutputFile::write(const void* data, std::size_t length, const std::function<bool()>& giveUp) {
    // EBADF when nothing is open.
    if (fd_ < 0)
        return EBADF;
    return platform::descriptorWriteAll(fd_, data, length, giveUp);
}

bool OutputFile::close(std::string& error) {
    if (fd_ < 0)
        return true;
    const int result = platform::descriptorClose(fd_);
    // Reset before the result is checked, so a failed close is never retried.
    fd_ = -1;
    if (result != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace orvane
