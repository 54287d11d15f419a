/*
 * Thin wrappers over the C runtime's descriptor calls, plus descriptorWriteAll, which loops until
 * every byte is written. Negative lengths get -1 before the cast to an unsigned size.
 */
#include "platform/low_io.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <climits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane::platform {

std::int32_t descriptorRead(std::int32_t fd, void* data, std::int32_t length) {
    if (length < 0)
        return -1;
#ifdef _WIN32
    return _read(fd, data, static_cast<unsigned>(length));
#else
    return static_cast<std::int32_t>(::read(fd, data, static_cast<size_t>(length)));
#endif
}

std::int32_t descriptorWrite(std::int32_t fd, const void* data, std::int32_t length) {
    if (length < 0)
        return -1;
#ifdef _WIN32
    return _write(fd, data, static_cast<unsigned>(length));
#else
    return static_cast<std::int32_t>(::write(fd, data, static_cast<size_t>(length)));
#endif
}

std::int32_t descriptorClose(std::int32_t fd) {
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
}

int descriptorWriteAll(std::int32_t fd, const void* data, std::size_t length,
                       const std::function<bool()>& giveUp) {
    const auto* bytes = static_cast<const unsigned char*>(data);
#ifdef _WIN32
    (void)giveUp;
    while (length > 0) {
        // Writes at most 1 MiB per call, since _write takes an unsigned count; a partial write
        // just advances.
        const int n =
            _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(length, 1 << 20)));
        if (n < 0)
            return errno;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
#else
    struct stat st {};
    // A regular file never makes a writer wait for a reader; anything else may.
    const bool mayWait = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    while (length > 0) {
        if (mayWait) {
            pollfd p{fd, POLLOUT, 0};
            // A 100 ms poll bounds each wait so giveUp is checked; a timeout or EINTR lands in the
            // branch below and loops.
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                return errno;
            if (ready <= 0) {
                if (giveUp && giveUp())
                    return ECANCELED;
                continue;
            }
            // An error or hang-up without room means the reader is gone; when POLLOUT is still
            // set, the write reports instead.
            if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0)
                return EPIPE;
        }
        // With room for at least PIPE_BUF bytes, a write of no more never blocks.
        const std::size_t chunk = mayWait ? std::min<std::size_t>(length, PIPE_BUF) : length;
        const ssize_t n = ::write(fd, bytes, chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        // A partial write advances by what was taken and the loop writes the rest.
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
#endif
}

} // namespace orvane::platform
