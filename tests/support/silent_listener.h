#pragma once

// A loopback TCP listener that never answers a client, for testing what waits on a server that
// does not respond. POSIX (Linux) only.

#include "tests/support/wait_until.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvane::test_support {

class SilentListener {
public:
    enum class Kind {
        // Its accept queue is full, so the kernel drops every new SYN, as a route that loses
        // packets does: a client's connect() waits through its retransmissions (about two
        // minutes) and never completes.
        FullBacklog,
        // Accepts every connection and never sends a byte: a client waits for its answer.
        AcceptsAndIsSilent,
    };

    explicit SilentListener(Kind kind) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        socklen_t n = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        if (kind == Kind::FullBacklog) {
            // A backlog of 0 holds one connection that nobody accepts; that one fills it.
            if (listen(listener_, 0) != 0)
                return;
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(port_);
            if (connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                close(filler);
                return;
            }
            held_.push_back(filler);
            ready_ = waitUntil([this] { return full(); }, std::chrono::seconds(10));
        } else {
            if (listen(listener_, 16) != 0)
                return;
            accepter_ = std::thread([this] { acceptAll(); });
            ready_ = true;
        }
    }
    ~SilentListener() {
        stopping_ = true;
        if (accepter_.joinable())
            accepter_.join();
        for (const int fd : held_)
            close(fd);
        if (listener_ >= 0)
            close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    // FullBacklog: whether the accept queue is (still) over its limit, so SYNs are dropped.
    bool full() const {
        tcp_info info{};
        socklen_t n = sizeof info;
        // For a listener, the kernel gives the accept queue's length and limit here.
        if (getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &n) == 0 &&
            n >= offsetof(tcp_info, tcpi_sacked) + sizeof info.tcpi_sacked)
            return info.tcpi_unacked > info.tcpi_sacked;
        // Where TCP_INFO is not to be had whole (qemu's user-mode emulation gives 4 bytes), a
        // probe: a connection whose handshake does not complete within 200 ms was dropped.
        return probeIsDropped();
    }
    // AcceptsAndIsSilent: connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    bool probeIsDropped() const {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return false;
        sockaddr_in to = loopback(port_);
        const int rc = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to);
        bool dropped = false;
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{probe, POLLOUT, 0};
            dropped = poll(&p, 1, 200) == 0;
        }
        close(probe);
        return dropped;
    }
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    void acceptAll() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            held_.push_back(fd); // only this thread touches it until the join
            ++accepted_;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::vector<int> held_;
    std::thread accepter_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
};

} // namespace orvane::test_support
