#pragma once

// How a line on standard error carries its priority into the journal when a program runs as a
// systemd service. Elsewhere, and on Windows, prefixes are empty, so callers need no conditions.
#include <cstdint>

namespace orvane::platform {

// The priorities the journal reads from a "<N>" at the start of a line (syslog's numbers).
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether JOURNAL_STREAM's value "DEVICE:INODE", which systemd sets when it connects standard
// output or error to the journal, names the file with these numbers.
bool journalStreamNames(const char* value, std::uint64_t device, std::uint64_t inode);
// Whether standard error goes straight into the journal: JOURNAL_STREAM names its descriptor.
// False when it was redirected elsewhere, even if the variable was inherited.
bool standardErrorIsJournal();
// "<3>", "<4>", "<5>" or "<6>" to start a line on standard error with when it goes to the journal,
// so that it is filed under that priority; "" elsewhere, where a person reads the line as it is.
const char* journalPrefix(Priority priority);

} // namespace orvane::platform
