#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The C runtime's low-level descriptor I/O (read/write/close on POSIX, _read/_write/_close on
// Windows), behind one name on both systems.
namespace orvane::platform {

std::int32_t descriptorRead(std::int32_t fd, void* data, std::int32_t length);
std::int32_t descriptorWrite(std::int32_t fd, const void* data, std::int32_t length);
std::int32_t descriptorClose(std::int32_t fd);

// Writes all `length` bytes to `fd`. Where the descriptor can make the caller wait (a pipe, a
// terminal), it waits for room in slices of at most 100 ms and asks `giveUp` between them, so a
// reader that stalls never holds the caller once it gives up. Returns 0 when all was written,
// else the errno: EPIPE when the reader is gone, ECANCELED when it gave up. (On Windows the
// write simply blocks.)
int descriptorWriteAll(std::int32_t fd, const void* data, std::size_t length,
                       const std::function<bool()>& giveUp);

} // namespace orvane::platform
