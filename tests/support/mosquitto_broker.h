#pragma once

// A mosquitto broker of the test's own on a free loopback port, with a configuration the test
// writes, stopped by its process id; and mosquitto_sub as a recording subscriber. POSIX only.

#include "tests/support/child_process.h"
#include "tests/support/scratch.h"
#include "tests/support/wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test_support {

// How long a broker may take to listen, or a subscription to be acknowledged.
inline constexpr std::chrono::seconds kBrokerDeadline{30};

inline int freeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

inline bool acceptsConnections(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class Broker {
public:
    // `config` is added to a listener on the port, without persistence. ready() says whether it
    // came up.
    explicit Broker(const std::string& name, const std::string& config = "allow_anonymous true\n",
                    int port = 0)
        : port_(port ? port : freeLoopbackPort()), dir_(scratchDir() + name) {
        // Run as root, mosquitto would become its own user, who cannot read the test's files.
        std::ofstream(dir_ + ".conf") << "listener " << port_ << " 127.0.0.1\n"
                                      << "persistence false\n"
                                      << (geteuid() == 0 ? "user root\n" : "") << config;
        start();
    }
    // Starts it and waits until it accepts connections; false when it did not in time.
    bool start() {
        child_ =
            std::make_unique<Child>(std::vector<std::string>{"mosquitto", "-c", dir_ + ".conf"},
                                    dir_ + ".out", dir_ + ".log");
        ready_ = waitUntil([this] { return acceptsConnections(port_); }, kBrokerDeadline);
        return ready_;
    }
    void stop() {
        child_.reset();
        ready_ = false;
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string url(const std::string& prefix, const std::string& user = "") const {
        return "mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port_) +
               "/" + prefix;
    }

private:
    int port_;
    std::string dir_;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

// mosquitto_sub printing "topic payload" lines into a file until stopped. The constructor
// returns once the broker has acknowledged the subscription (subscribed() says whether it did in
// time): mosquitto_sub's debug output, line-buffered, says when the SUBACK came; lines() leaves
// those debug lines out.
class Subscriber {
public:
    Subscriber(const Broker& broker, const std::string& topic, const std::string& name,
               std::vector<std::string> extra = {})
        : path_(scratchDir() + name + ".sub"), id_("orvane-test-" + name) {
        std::vector<std::string> argv{"stdbuf",
                                      "-oL",
                                      "mosquitto_sub",
                                      "-d",
                                      "-i",
                                      id_,
                                      "-h",
                                      "127.0.0.1",
                                      "-p",
                                      std::to_string(broker.port()),
                                      "-t",
                                      topic,
                                      "-v",
                                      "-q",
                                      "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<Child>(argv, path_, path_ + ".err");
        const std::string acknowledged = debugPrefix() + "received SUBACK";
        subscribed_ = waitUntil(
            [&] {
                for (const std::string& line : allLines())
                    if (line == acknowledged)
                        return true;
                return false;
            },
            kBrokerDeadline);
    }
    bool subscribed() const { return subscribed_; }
    // The messages received so far, whole lines only.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string debug = debugPrefix();
        for (std::string& line : allLines())
            if (line.rfind(debug, 0) != 0 && line.rfind("Subscribed (mid: ", 0) != 0)
                out.push_back(std::move(line));
        return out;
    }
    void stop() { child_.reset(); }

private:
    std::string debugPrefix() const { return "Client " + id_ + " "; }
    std::vector<std::string> allLines() const {
        std::vector<std::string> out;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            if (in.eof())
                break; // not yet ended by its newline
            out.push_back(line);
        }
        return out;
    }

    std::string path_;
    std::string id_;
    std::unique_ptr<Child> child_;
    bool subscribed_ = false;
};

} // namespace orvane::test_support
