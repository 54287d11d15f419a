// `orvane monitor --mqtt` against a real mosquitto broker of the test's own.
#include "tests/support/mosquitto_broker.h"
#include "tests/support/silent_listener.h"
#include "tests/support/tool_run.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace orvane::test_support;

ToolRun monitor(const std::string& args, const std::string& prefix = "") {
    return runShell(prefix + " timeout -s KILL 60 '" + ORVANE_TOOL + "' monitor " + args +
                        " < /dev/null",
                    scratchDir() + "mqtt-");
}

std::vector<std::string> onTopic(const std::vector<std::string>& lines, const std::string& topic) {
    std::vector<std::string> payloads;
    for (const std::string& line : lines)
        if (line.rfind(topic + " ", 0) == 0)
            payloads.push_back(line.substr(topic.size() + 1));
    return payloads;
}

// How long messages the monitor handed over may take to reach a subscriber, or the monitor to
// get to a state the test waits for; a deadline, not a wait.
constexpr std::chrono::seconds kDeadline{30};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::size_t completeLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A run of `orvane monitor` timed from its start: when its first CSV row came and when it ended.
struct TimedRun {
    std::optional<int> status; // nothing: it had not ended within a minute (and was killed)
    double firstRow = -1;      // seconds; -1: no row came
    double end = -1;
    std::string out, err;
};

TimedRun timedMonitor(const std::vector<std::string>& args, const std::string& name) {
    using namespace std::chrono;
    const std::string out = scratchDir() + name + ".csv";
    std::vector<std::string> argv{ORVANE_TOOL, "monitor"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = steady_clock::now();
    const auto since = [&] { return duration<double>(steady_clock::now() - start).count(); };
    Child m(argv, out, out + ".err");
    TimedRun r;
    if (waitUntil([&] { return completeLines(readFile(out)) >= 2; }, minutes(1)))
        r.firstRow = since();
    r.status = m.waitFor(minutes(1));
    r.end = since();
    r.out = readFile(out);
    r.err = readFile(out + ".err");
    return r;
}

TEST(Mqtt, EveryRowIsPublishedWithStatusSensorAndAlarm) {
    Broker broker("plain");
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker, "tw/#", "plain");
    ASSERT_TRUE(sub.subscribed());
    // A sway across 5.5 degrees: the alarm is raised and cleared.
    const ToolRun r = monitor("--device sim:x=5,sway=2,period=4,rate=100 --seconds 9 --mqtt " +
                              broker.url("tw") + " --alarm 5.5:5 --alarm-hold 0.2");
    ASSERT_EQ(r.status, 0) << r.err;
    // "offline" goes out last, once every row was acknowledged: what came before it is all there.
    EXPECT_TRUE(
        waitUntil([&] { return onTopic(sub.lines(), "tw/status").size() >= 2; }, kDeadline));
    sub.stop();
    const auto lines = sub.lines();
    const auto rows = splitLines(r.out);
    const auto tilt = onTopic(lines, "tw/tilt");
    ASSERT_EQ(tilt.size() + 1, rows.size()) << "one message per logged row";
    static const std::regex json(
        R"re(^\{"time": (\d{10}\.\d{3}), "sample": (\d+), "x": (-?\d+\.\d{4}), "y": (-?\d+\.\d{4}), "total": (\d+\.\d{4}), "view": "(wide|close)", "marker": "(green|yellow)"\}$)re");
    const auto now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (std::size_t i = 0; i < tilt.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(tilt[i], m, json)) << tilt[i];
        EXPECT_NEAR(std::stod(m[1]), now, 30.0);
        // The same numbers as the CSV row.
        const std::string& row = rows[i + 1];
        EXPECT_NE(row.find("," + std::string(m[2]) + "," + std::string(m[3]) + "," +
                           std::string(m[4]) + "," + std::string(m[5]) + "," + std::string(m[6])),
                  std::string::npos)
            << row << " vs " << tilt[i];
    }
    EXPECT_EQ(onTopic(lines, "tw/status"), (std::vector<std::string>{"online", "offline"}));
    const auto sensor = onTopic(lines, "tw/sensor");
    ASSERT_GE(sensor.size(), 2u);
    EXPECT_EQ(sensor.front(), "settling");
    EXPECT_EQ(sensor.back(), "live");
    const auto alarm = onTopic(lines, "tw/alarm");
    ASSERT_GE(alarm.size(), 3u);
    EXPECT_NE(alarm.front().find("\"active\": false"), std::string::npos);
    EXPECT_NE(alarm[1].find("\"active\": true"), std::string::npos);
    EXPECT_NE(alarm[1].find("\"threshold\": 5.5000"), std::string::npos);
    EXPECT_NE(alarm[2].find("\"active\": false"), std::string::npos);
    EXPECT_NE(r.err.find("alarm raised"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("alarm cleared"), std::string::npos) << r.err;

    // Retained: a late subscriber still learns the last state of each, right after subscribing.
    Subscriber late(broker, "tw/+", "late");
    ASSERT_TRUE(late.subscribed());
    const auto learned = [&] {
        const auto retained = late.lines();
        return !onTopic(retained, "tw/status").empty() && !onTopic(retained, "tw/sensor").empty() &&
               !onTopic(retained, "tw/alarm").empty();
    };
    EXPECT_TRUE(waitUntil(learned, kDeadline));
    late.stop();
    const auto retained = late.lines();
    EXPECT_EQ(onTopic(retained, "tw/status"), std::vector<std::string>{"offline"});
    EXPECT_EQ(onTopic(retained, "tw/sensor"), std::vector<std::string>{"live"});
    EXPECT_EQ(onTopic(retained, "tw/alarm").size(), 1u);
}

TEST(Mqtt, IntervalMessagesSummariseTheRows) {
    Broker broker("interval");
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker, "iv/tilt", "interval");
    ASSERT_TRUE(sub.subscribed());
    const ToolRun r = monitor("--device sim:x=1,rate=100 --seconds 8.5 --mqtt-interval 1 --mqtt " +
                              broker.url("iv"));
    ASSERT_EQ(r.status, 0) << r.err;
    static const std::regex json(
        R"re(^\{"time": \d+\.\d{3}, "count": (\d+), "mean": \{"x": (-?[\d.]+), "y": -?[\d.]+, "total": [\d.]+\}, "min": \{"x": (-?[\d.]+), "y": -?[\d.]+, "total": [\d.]+\}, "max": \{"x": (-?[\d.]+), "y": -?[\d.]+, "total": [\d.]+\}\}$)re");
    const auto counted = [&] {
        std::size_t n = 0;
        for (const std::string& message : onTopic(sub.lines(), "iv/tilt")) {
            std::smatch m;
            if (std::regex_match(message, m, json))
                n += std::stoul(m[1]);
        }
        return n;
    };
    const std::size_t rows = splitLines(r.out).size() - 1;
    EXPECT_TRUE(waitUntil([&] { return counted() >= rows; }, kDeadline));
    sub.stop();
    const auto tilt = onTopic(sub.lines(), "iv/tilt");
    ASSERT_GE(tilt.size(), 3u);
    for (const std::string& message : tilt) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(message, m, json)) << message;
        EXPECT_LE(std::stod(m[3]), std::stod(m[2]));
        EXPECT_GE(std::stod(m[4]), std::stod(m[2]));
        EXPECT_NEAR(std::stod(m[2]), 1.0, 0.1);
    }
    EXPECT_EQ(counted(), rows) << "every row in one summary";
}

TEST(Mqtt, AKilledMonitorReadsOfflineThroughItsLastWill) {
    Broker broker("will");
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker, "wl/status", "will");
    ASSERT_TRUE(sub.subscribed());
    const std::string out = scratchDir() + "will.csv";
    Child m({ORVANE_TOOL, "monitor", "--device", "sim", "--mqtt", broker.url("wl")}, out,
            out + ".err");
    ASSERT_TRUE(
        waitUntil([&] { return onTopic(sub.lines(), "wl/status").size() == 1; }, kDeadline));
    kill(m.pid(), SIGKILL);
    m.wait();
    const auto killed = std::chrono::steady_clock::now();
    // Keep-alive 10 s: the broker gives up on it after 15 s at most.
    EXPECT_TRUE(waitUntil([&] { return onTopic(sub.lines(), "wl/status").size() == 2; },
                          std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(20));
    EXPECT_EQ(onTopic(sub.lines(), "wl/status"), (std::vector<std::string>{"online", "offline"}));
}

TEST(Mqtt, ABrokerDownAtStartOrRestartedLosesNoCsvRowAndResumes) {
    const int port = freeLoopbackPort();
    const std::string out = scratchDir() + "restart.csv", err = out + ".err";
    Child m({ORVANE_TOOL, "monitor", "--device", "sim:rate=100", "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(port) + "/rs"},
            out, err);
    const auto said = [&](const std::string& part, std::size_t times = 1) {
        return waitUntil([&] { return occurrences(readFile(err), part) >= times; }, kDeadline);
    };
    // Nobody listens yet: it tried, said so, and logs on.
    ASSERT_TRUE(said("not reachable")) << readFile(err);
    ASSERT_TRUE(waitUntil([&] { return completeLines(readFile(out)) > 20; }, kDeadline));
    Broker broker("restart", "allow_anonymous true\n", port);
    ASSERT_TRUE(broker.ready());
    {
        Subscriber sub(broker, "rs/tilt", "restart");
        ASSERT_TRUE(sub.subscribed());
        EXPECT_TRUE(
            waitUntil([&] { return onTopic(sub.lines(), "rs/tilt").size() > 50; }, kDeadline))
            << "connected once the broker came up";
        broker.stop();
    }
    EXPECT_TRUE(said("broker connection lost")) << readFile(err);
    ASSERT_TRUE(broker.start());
    Subscriber again(broker, "rs/tilt", "restart-again");
    ASSERT_TRUE(again.subscribed());
    // The reconnection waits 1 s, then longer: up to 30 s between tries.
    EXPECT_TRUE(waitUntil([&] { return onTopic(again.lines(), "rs/tilt").size() > 50; },
                          std::chrono::seconds(60)))
        << "resumed after the restart";
    // Once at the first connection, once after the restart.
    EXPECT_TRUE(said("messages dropped while it was away", 2)) << readFile(err);
    EXPECT_EQ(m.stop(SIGTERM), 0);
    // The CSV went on through it all: no gap longer than the sensor's own pauses.
    const auto rows = splitLines(readFile(out));
    ASSERT_GT(rows.size(), 100u);
    double previous = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const double t = std::stod(rows[i].substr(0, rows[i].find(',')));
        if (previous >= 0) {
            EXPECT_LT(t - previous, 0.5) << rows[i];
        }
        previous = t;
    }
}

TEST(Mqtt, PasswordsAndTopicsAreCheckedByTheBroker) {
    const std::string dir = scratchDir();
    ASSERT_EQ(std::system(("mosquitto_passwd -b -c '" + dir + "passwd' tower secret && " +
                           "mosquitto_passwd -b '" + dir + "passwd' reader look")
                              .c_str()),
              0);
    std::ofstream(dir + "acl") << "user tower\ntopic readwrite tw/#\nuser reader\ntopic read #\n";
    Broker broker("auth", "allow_anonymous false\npassword_file " + dir + "passwd\nacl_file " +
                              dir + "acl\n");
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker, "#", "auth", {"-u", "reader", "-P", "look"});
    ASSERT_TRUE(sub.subscribed());
    { std::ofstream(dir + "right") << "secret\n"; }
    { std::ofstream(dir + "wrong") << "guess\n"; }

    const ToolRun wrong = monitor("--device sim --seconds 5 --mqtt-password-file " + dir +
                                  "wrong --mqtt " + broker.url("tw", "tower"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(splitLines(wrong.err).size(), 1u) << wrong.err;
    EXPECT_NE(wrong.err.find("refused"), std::string::npos) << wrong.err;

    const ToolRun right =
        monitor("--device sim:rate=100 --count 20 --mqtt " + broker.url("tw", "tower"),
                "ORVANE_MQTT_PASSWORD=secret");
    EXPECT_EQ(right.status, 0) << right.err;
    // Outside the ACL: nothing is written there.
    const ToolRun outside = monitor("--device sim:rate=100 --count 20 --mqtt-password-file " + dir +
                                    "right --mqtt " + broker.url("elsewhere", "tower"));
    EXPECT_EQ(outside.status, 0) << outside.err;
    EXPECT_EQ(outside.err, "");
    // Both runs had every message acknowledged before they ended; one more message, sent after
    // them, arrives after anything of theirs the broker passed on.
    ASSERT_EQ(std::system(("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                           " -u tower -P secret -q 1 -t tw/fence -m end")
                              .c_str()),
              0);
    EXPECT_TRUE(waitUntil([&] { return !onTopic(sub.lines(), "tw/fence").empty(); }, kDeadline));
    sub.stop();
    const auto lines = sub.lines();
    EXPECT_EQ(onTopic(lines, "tw/tilt").size(), 20u);
    EXPECT_TRUE(onTopic(lines, "elsewhere/tilt").empty());
}

TEST(Mqtt, TlsVerifiesWithTheRightCaOnly) {
    const std::string d = scratchDir() + "tls-";
    const std::string make =
        "cd '" + scratchDir() + "' && " +
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout tls-ca.key "
        "-out tls-ca.pem 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout tls-server.key "
        "-out tls-server.csr 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > tls-ext && "
        "openssl x509 -req -in tls-server.csr -CA tls-ca.pem -CAkey tls-ca.key -CAcreateserial "
        "-days 2 -extfile tls-ext -out tls-server.pem 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout "
        "tls-other.key "
        "-out tls-other.pem 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Broker broker("tls", "allow_anonymous true\ncafile " + d + "ca.pem\ncertfile " + d +
                             "server.pem\nkeyfile " + d + "server.key\n");
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port()) + "/tl";
    const ToolRun good =
        monitor("--device sim:rate=100 --count 5 --mqtt-cafile " + d + "ca.pem --mqtt " + url);
    EXPECT_EQ(good.status, 0) << good.err;
    const ToolRun bad =
        monitor("--device sim:rate=100 --count 5 --mqtt-cafile " + d + "other.pem --mqtt " + url);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(splitLines(bad.err).size(), 1u) << bad.err;
    EXPECT_NE(bad.err.find("certificate"), std::string::npos) << bad.err;
}

TEST(Mqtt, MalformedUrlsAndPasswordsOnTheCommandLineAreRefused) {
    struct Case {
        const char* url;
        const char* says;
    };
    const Case cases[] = {
        {"mqtt://tower:secret@127.0.0.1/tw", "a password in the URL is refused"},
        {"http://127.0.0.1/tw", "expected mqtt://"},
        {"mqtt://127.0.0.1", "topic prefix"},
        {"mqtt://127.0.0.1:99999/tw", "port"},
        {"mqtt:///tw", "host"},
        {"mqtt://127.0.0.1/tw/#", "wildcards"},
        {"mqtt://[::1/tw", "brackets"},
        {"mqtt://::1/tw", "brackets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        expectUsageError(monitor(std::string("--device sim --count 1 --mqtt '") + c.url + "'"),
                         c.says);
    }
    expectUsageError(monitor("--device sim --count 1 --alarm x"), "--alarm x");
    expectUsageError(monitor("--device sim --count 1 --alarm 2:3"), "--alarm 2:3");
}

TEST(Mqtt, ABrokerThatNeverAnswersDelaysNeitherTheFirstRowNorTheEnd) {
    const TimedRun alone = timedMonitor({"--device", "sim:x=1", "--count", "1"}, "alone");
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_GT(alone.firstRow, 0) << alone.out;
    // Generous: what is caught is a wait for the broker, which lasts the connection's time-out
    // (about two minutes when SYNs are dropped).
    const double margin = std::max(2.0, alone.firstRow / 2);
    using Kind = SilentListener::Kind;
    for (const Kind kind : {Kind::FullBacklog, Kind::AcceptsAndIsSilent}) {
        const bool dropsSyns = kind == Kind::FullBacklog;
        SCOPED_TRACE(dropsSyns ? "a full accept queue" : "accepts and never answers");
        SilentListener listener(kind);
        ASSERT_TRUE(listener.ready());
        const TimedRun r =
            timedMonitor({"--device", "sim:x=1", "--count", "1", "--mqtt",
                          "mqtt://127.0.0.1:" + std::to_string(listener.port()) + "/t"},
                         dropsSyns ? "full-backlog" : "silent");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(completeLines(r.out), 2u) << r.out;
        EXPECT_LT(r.firstRow, alone.firstRow + margin) << "alone: " << alone.firstRow;
        // At its limit it ends at once: nothing the broker has not taken is worth waiting for.
        EXPECT_LT(r.end - r.firstRow, alone.end - alone.firstRow + 1.5)
            << "alone: " << alone.end - alone.firstRow;
        EXPECT_EQ(r.err, "orvane monitor: 1 row never reached the broker\n");
        if (dropsSyns) {
            EXPECT_TRUE(listener.full()) << "the monitor's SYN was dropped";
        } else {
            EXPECT_GE(listener.accepted(), 1) << "the monitor connected and waited for an answer";
        }
    }
}

TEST(Mqtt, AStalledStandardOutputHoldsUpNeitherMqttNorTheRecording) {
    // Unlimited queues in the broker: the subscriber sees every row the monitor publishes.
    Broker broker("stalled", "allow_anonymous true\nmax_queued_messages 0\n");
    ASSERT_TRUE(broker.ready());
    Subscriber sub(broker, "st/tilt", "stalled");
    ASSERT_TRUE(sub.subscribed());
    // Standard output is a pipe the test never reads until the end, one page large, so that it
    // is full with the first rows.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const int readEnd = pipeFds[0], writeEnd = pipeFds[1];
    fcntl(writeEnd, F_SETPIPE_SZ, 4096);
    const auto stalled = [&] {
        pollfd p{writeEnd, POLLOUT, 0};
        return poll(&p, 1, 0) == 0;
    };
    const auto published = [&] { return onTopic(sub.lines(), "st/tilt").size(); };
    const std::string recording = scratchDir() + "stalled.bin", err = recording + ".err";
    const auto recorded = [&] {
        struct stat st {};
        return ::stat(recording.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0u;
    };
    constexpr double kSeconds = 20;
    const auto start = std::chrono::steady_clock::now();
    Child m({ORVANE_TOOL, "monitor", "--device", "sim:x=1,rate=1000", "--seconds",
             std::to_string(kSeconds), "--mqtt", broker.url("st"), "--record", recording},
            writeEnd, err);

    ASSERT_TRUE(waitUntil(stalled, kDeadline)) << readFile(err);
    const std::size_t messagesThen = published(), bytesThen = recorded();
    // Hundreds of rows and 8000 bytes of frames a second go on while nobody reads.
    EXPECT_TRUE(waitUntil([&] { return published() >= messagesThen + 2000; }, kDeadline))
        << published() - messagesThen << " messages since standard output stalled";
    EXPECT_TRUE(waitUntil([&] { return recorded() >= bytesThen + 16000; }, kDeadline))
        << recorded() - bytesThen << " bytes recorded since standard output stalled";
    EXPECT_TRUE(stalled());

    const std::optional<int> status = m.waitFor(std::chrono::seconds(60));
    const double ended =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(status.has_value());
    // The rows it could not write are a failure, said in one line; nothing else went wrong.
    EXPECT_EQ(*status, 1);
    EXPECT_LT(ended, kSeconds + 6) << "ends at --seconds, not held by the pipe";
    const std::string said = readFile(err);
    static const std::regex neverWritten(
        R"(^orvane monitor: (\d+) rows? never written to standard output: it took nothing more$)");
    const auto errors = splitLines(said);
    ASSERT_EQ(errors.size(), 1u) << said;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(errors[0], match, neverWritten)) << said;
    const std::size_t lost = std::stoul(match[1]);

    // What the pipe holds, and what it was never given, are all the rows: every one of them was
    // published.
    fcntl(readEnd, F_SETFL, O_NONBLOCK);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(n));
    close(readEnd);
    close(writeEnd);
    ASSERT_GE(completeLines(written), 1u);
    EXPECT_EQ(written.back(), '\n') << "rows are written whole";
    const std::size_t rows = completeLines(written) - 1 + lost;
    EXPECT_TRUE(waitUntil([&] { return published() >= rows; }, kDeadline));
    EXPECT_EQ(published(), rows);
    EXPECT_GT(lost, 5000u);

    // The recording is whole: it decodes to at least every row.
    const ToolRun decoded =
        runShell(std::string("'") + ORVANE_TOOL + "' decode '" + recording + "'",
                 scratchDir() + "stalled-decode-");
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_GE(completeLines(decoded.out), rows);
}

} // namespace
