#pragma once

// Ends a child process of the test by its process id. POSIX only.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace orvane::test_support {

// Sends `signal` (0: none, only waits) to the child and reaps it; its exit status, or -1 when it
// did not exit normally or was not running. pid is -1 afterwards.
inline int stopChild(pid_t& pid, int signal) {
    if (pid <= 0)
        return -1;
    if (signal != 0)
        kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orvane::test_support
