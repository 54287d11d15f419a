#pragma once

// Child processes of a test, ended by their process id. POSIX only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// A program started from argv (looked up in PATH), its standard input /dev/null, its standard
// error into a file and its standard output into a file or a descriptor of the test's; killed
// and reaped at the end.
class Child {
public:
    Child(std::vector<std::string> argv, const std::string& out, const std::string& err) {
        spawn(std::move(argv), -1, out, err);
    }
    // Standard output is `outFd` (a pipe's write end, say); the test keeps its own copy.
    Child(std::vector<std::string> argv, int outFd, const std::string& err) {
        spawn(std::move(argv), outFd, "", err);
    }
    ~Child() { stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends the signal and waits; the exit status, or -1 for a death by signal.
    int stop(int signal) { return stopChild(pid_, signal); }
    int wait() { return stopChild(pid_, 0); }
    // The exit status (-1 for a death by signal) once it has ended within `limit`; nothing while
    // it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_ || ended < 0) {
                const bool exited = ended == pid_ && WIFEXITED(status);
                pid_ = -1;
                return exited ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    void spawn(std::vector<std::string> argv, int outFd, const std::string& out,
               const std::string& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (outFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    pid_t pid_ = -1;
};

} // namespace orvane::test_support
