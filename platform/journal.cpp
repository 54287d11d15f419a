/*
 * Decides whether standard error feeds the systemd journal by matching JOURNAL_STREAM against
 * fstat of descriptor 2. It gives a syslog-number prefix only in that case.
 */
#include "platform/journal.h"

#include <cerrno>
#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane::platform {

bool journalStreamNames(const char* value, std::uint64_t device, std::uint64_t inode) {
    // A leading digit is required because strtoull would also accept whitespace or a sign, and
    // "-1" would wrap.
    if (!value || *value < '0' || *value > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsedDevice = std::strtoull(value, &end, 10);
    // For "12:345", the device is 12 and the colon must be followed by a digit; the inode is then
    // 345.
    if (errno != 0 || *end != ':' || end[1] < '0' || end[1] > '9')
        return false;
    const unsigned long long parsedInode = std::strtoull(end + 1, &end, 10);
    // Trailing characters or an overflow reject the value.
    if (errno != 0 || *end != '\0')
        return false;
    return parsedDevice == device && parsedInode == inode;
}

bool standardErrorIsJournal() {
#ifdef _WIN32
    return false;
#else
    const char* value = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!value || fstat(STDERR_FILENO, &status) != 0)
        return false;
    return journalStreamNames(value, static_cast<std::uint64_t>(status.st_dev),
                              static_cast<std::uint64_t>(status.st_ino));
#endif
}

const char* journalPrefix(Priority priority) {
    if (!standardErrorIsJournal())
        return "";
    switch (priority) {
    case Priority::Error:
        return "<3>";
    case Priority::Warning:
        return "<4>";
    case Priority::Notice:
        return "<5>";
    case Priority::Info:
        return "<6>";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

} // namespace orvane::platform
