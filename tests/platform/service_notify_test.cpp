// Notifications to the service manager, against this test's own datagram socket named in
// NOTIFY_SOCKET as systemd names its own, through the real libsystemd; and the journal's
// priority prefixes, with standard error pointed at a file the test names in JOURNAL_STREAM.
#include "platform/service_notify.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The service manager's end: an AF_UNIX datagram socket at a path of the test's, or in the
// abstract namespace when the name starts with '@', as NOTIFY_SOCKET gives either.
class ManagerSocket {
public:
    explicit ManagerSocket(const std::string& name) : name_(name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        else
            ::unlink(name.c_str());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~ManagerSocket() {
        if (fd_ >= 0)
            ::close(fd_);
        if (name_[0] != '@')
            ::unlink(name_.c_str());
    }
    ManagerSocket(const ManagerSocket&) = delete;
    ManagerSocket& operator=(const ManagerSocket&) = delete;

    bool bound() const { return bound_; }

    // The next datagram, or nullopt when none came before the deadline.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    // Every datagram already queued; waits for none.
    std::vector<std::string> drain() {
        std::vector<std::string> all;
        while (auto message = receive(0ms))
            all.push_back(*message);
        return all;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

std::string socketPath(const char* leaf) {
    return test_support::scratchDir() + leaf;
}

TEST(ServiceNotify, EachMessageReachesTheManagerAsSystemdReadsIt) {
    struct Case {
        const char* what;
        bool (*send)();
        const char* expected;
    };
    const Case cases[] = {{"ready", notifyReady, "READY=1"},
                          {"stopping", notifyStopping, "STOPPING=1"},
                          {"watchdog", notifyWatchdog, "WATCHDOG=1"}};
    // A path in the file system, and a name in the abstract namespace as systemd uses in a
    // container.
    const std::string abstractName = "@orvane-notify-test-" + std::to_string(::getpid());
    for (const std::string& name : {socketPath("notify"), abstractName}) {
        ManagerSocket manager(name);
        ASSERT_TRUE(manager.bound()) << name;
        ScopedEnv socket("NOTIFY_SOCKET", name.c_str());
        for (const Case& c : cases) {
            EXPECT_TRUE(c.send()) << c.what << " at " << name;
            EXPECT_EQ(manager.receive(5000ms), std::optional<std::string>(c.expected))
                << c.what << " at " << name;
        }
        EXPECT_TRUE(manager.drain().empty()) << "one datagram per message at " << name;
    }
}

TEST(ServiceNotify, WithoutAManagerNothingIsSentAndTheCallerIsTold) {
    ManagerSocket bystander(socketPath("bystander"));
    ASSERT_TRUE(bystander.bound());
    {
        ScopedEnv socket("NOTIFY_SOCKET", nullptr);
        EXPECT_FALSE(notifyReady());
        EXPECT_FALSE(notifyWatchdog());
    }
    {
        // Named, but nobody listens there: a failure, not success.
        ScopedEnv socket("NOTIFY_SOCKET", socketPath("nobody-listens").c_str());
        EXPECT_FALSE(notifyReady());
        EXPECT_FALSE(notifyStopping());
    }
    EXPECT_TRUE(bystander.drain().empty());
}

TEST(ServiceNotify, WatchdogIntervalOnlyWhenItIsThisProcesssWatchdog) {
    const std::string self = std::to_string(::getpid());
    const std::string other = std::to_string(::getpid() + 1);
    struct Case {
        const char* usec;
        const char* pid;
        std::chrono::microseconds expected;
    };
    const Case cases[] = {
        {"3000000", self.c_str(), 3s},
        {"3000000", nullptr, 3s}, // no WATCHDOG_PID: meant for whoever reads it
        {"250000", self.c_str(), 250ms},
        {"3000000", other.c_str(), 0us}, // a parent's watchdog, inherited
        {nullptr, self.c_str(), 0us},
        {"0", self.c_str(), 0us},
        {"three", self.c_str(), 0us},
        {"-5", self.c_str(), 0us},
    };
    for (const Case& c : cases) {
        ScopedEnv usec("WATCHDOG_USEC", c.usec);
        ScopedEnv pid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(watchdogInterval(), c.expected)
            << "WATCHDOG_USEC=" << (c.usec ? c.usec : "(unset)")
            << " WATCHDOG_PID=" << (c.pid ? c.pid : "(unset)");
    }
}

TEST(ServiceNotify, PingerPingsAtTheStartThenOncePerHalfInterval) {
    ManagerSocket manager(socketPath("watchdog"));
    ASSERT_TRUE(manager.bound());
    ScopedEnv socket("NOTIFY_SOCKET", socketPath("watchdog").c_str());

    WatchdogPinger pinger(4s);
    ASSERT_TRUE(pinger.enabled());
    const auto t0 = WatchdogPinger::Clock::time_point{} + 1000s;
    // A loop waking every 500 ms for 5 s: pings at 0, 2 and 4 s, none between.
    std::vector<int> pingedAtMs;
    for (int ms = 0; ms <= 5000; ms += 500)
        if (pinger.kick(t0 + std::chrono::milliseconds(ms)))
            pingedAtMs.push_back(ms);
    EXPECT_EQ(pingedAtMs, (std::vector<int>{0, 2000, 4000}));
    EXPECT_EQ(manager.drain(), (std::vector<std::string>(3, "WATCHDOG=1")));

    // A loop that stalled longer than the interval pings at once when it wakes again.
    EXPECT_TRUE(pinger.kick(t0 + 20s));
    EXPECT_EQ(manager.receive(5000ms), std::optional<std::string>("WATCHDOG=1"));
}

TEST(ServiceNotify, PingerWithoutAWatchdogSendsNothing) {
    ManagerSocket manager(socketPath("no-watchdog"));
    ASSERT_TRUE(manager.bound());
    ScopedEnv socket("NOTIFY_SOCKET", socketPath("no-watchdog").c_str());
    ScopedEnv usec("WATCHDOG_USEC", nullptr);
    WatchdogPinger pinger;
    EXPECT_FALSE(pinger.enabled());
    EXPECT_FALSE(pinger.kick(WatchdogPinger::Clock::now()));
    EXPECT_TRUE(manager.drain().empty());
}

TEST(ServiceNotify, JournalStreamNamesOnlyExactlyThatFile) {
    struct Case {
        const char* value;
        bool expected;
    };
    const Case cases[] = {
        {"9:123456", true},
        {"9:123457", false}, // another inode
        {"8:123456", false}, // another device
        {"9:123456 ", false},
        {"9:123456x", false},
        {"9:", false},
        {":123456", false},
        {"9", false},
        {"9:-123456", false},
        {"-9:123456", false},
        {"", false},
        {"99999999999999999999999:123456", false}, // out of range, not wrapped round
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(journalStreamNames(c.value, 9, 123456), c.expected)
            << (c.value ? c.value : "(null)");
}

// Points standard error at a file of the test's for one scope.
class StderrToFile {
public:
    explicit StderrToFile(const std::string& path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, STDERR_FILENO) == STDERR_FILENO;
        if (fd >= 0)
            ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

std::string streamId(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(ServiceNotify, PrefixesOnlyWhenStandardErrorIsTheJournalsStream) {
    const std::string journal = socketPath("journal-stream");
    const std::string other = socketPath("another-file");
    StderrToFile redirect(journal);
    ASSERT_TRUE(redirect.ok());
    {
        std::FILE* f = std::fopen(other.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    {
        ScopedEnv stream("JOURNAL_STREAM", streamId(journal).c_str());
        EXPECT_TRUE(standardErrorIsJournal());
        EXPECT_STREQ(journalPrefix(Priority::Error), "<3>");
        EXPECT_STREQ(journalPrefix(Priority::Warning), "<4>");
        EXPECT_STREQ(journalPrefix(Priority::Info), "<6>");
    }
    // Inherited by a program whose standard error was redirected (orvane ... 2>log): the
    // variable names the journal's stream, not this file, and the lines stay plain.
    for (const char* value : {"", "1:1"}) {
        const std::string otherId = streamId(other);
        ScopedEnv stream("JOURNAL_STREAM", *value ? value : otherId.c_str());
        EXPECT_FALSE(standardErrorIsJournal()) << value;
        EXPECT_STREQ(journalPrefix(Priority::Error), "") << value;
        EXPECT_STREQ(journalPrefix(Priority::Info), "") << value;
    }
    ScopedEnv stream("JOURNAL_STREAM", nullptr);
    EXPECT_FALSE(standardErrorIsJournal());
    EXPECT_STREQ(journalPrefix(Priority::Warning), "");
}

} // namespace
} // namespace orvane::platform
