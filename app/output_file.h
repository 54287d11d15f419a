#pragma once

// The files the outputs write: one path, or one file a day in a directory (PREFIX-YYYY-MM-DD.csv,
// a new one at 00:00 UTC) of which only the last days are kept.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

struct OutputFileSpec {
    enum class Mode {
        Create,    // a new file; an existing one is refused ("exists; give --force")
        Overwrite, // --force
        Append,    // --append, and always for daily files: a restarted logger goes on in them
    };
    std::string path;                     // one file: its path
    std::optional<std::string> directory; // daily files: where, and `path` is their prefix
    std::string extension;                // daily files: ".csv", ".bin"
    std::optional<int> keepDays;          // daily files: delete those older than this many days
    Mode mode = Mode::Create;
    std::string option = "--log"; // what messages name
};

// The UTC day of a time in seconds since 1970, as "YYYY-MM-DD".
std::string utcDay(double unixTime);

// Whether a daily file name is PREFIX-YYYY-MM-DD.EXT; its day in `day`.
bool dailyFileDay(const std::string& name, const std::string& prefix, const std::string& extension,
                  std::string& day);

// One output's file, written by one thread.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Refuses, before anything is opened, what can be told from the options alone: an existing
    // file without --force or --append, a prefix that is a path. False with one line.
    static bool check(const OutputFileSpec& files, std::string& error);

    // Opens the file for the day of `unixTime`. `fresh`: it was empty (a CSV wants its header).
    bool open(const OutputFileSpec& files, double unixTime, bool& fresh, std::string& error);
    // Before writing what is stamped `unixTime`: with daily files, moves to that day's file when
    // it is another (and deletes the days past keeping). `rolled` tells whether it moved.
    bool roll(double unixTime, bool& rolled, bool& fresh, std::string& error);
    // Writes all of it (see descriptorWriteAll: `giveUp` is asked while a reader makes it wait);
    // 0 or the errno.
    int write(const void* data, std::size_t length, const std::function<bool()>& giveUp = {});
    // Closes it; false with one line when the close reports a failed write.
    bool close(std::string& error);

    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    bool openDay(const std::string& day, bool& fresh, std::string& error);
    void prune(const std::string& today);

    OutputFileSpec files_;
    int fd_ = -1;
    std::string path_;
    std::string day_;
};

} // namespace orvane
