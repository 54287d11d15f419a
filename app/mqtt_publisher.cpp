/*
 * Parses the broker URL and the password, then runs one libmosquitto client whose callbacks arrive
 * on libmosquitto's own thread while publishTilt, pump, publishSensor, publishAlarm and stop run
 * on the callers' threads. The callbacks find the publisher through the user pointer given to
 * mosquitto_new. Under mutex_ they share the tilt queue, the ids still awaiting acknowledgement,
 * the connection flags, the stored retained states and the first fatal reason. The calls go in
 * this order: configure, then connect, then pump called often, then stop, which the destructor
 * also runs. The retained sensor and alarm states are kept so that every new connection can send
 * them again.
 */
#include "app/mqtt_publisher.h"

#include "app/messages.h"

#include <mosquitto.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace orvane {
namespace {

// Turns the user pointer that configure passed as `this` back into the publisher, so the publisher
// must outlive the client; stop destroys the client.
MqttPublisher& self(void* object) {
    return *static_cast<MqttPublisher*>(object);
}

extern "C" void connectCallback(struct mosquitto*, void* object, int rc) {
    self(object).onConnect(rc);
}
extern "C" void disconnectCallback(struct mosquitto*, void* object, int rc) {
    self(object).onDisconnect(rc);
}
extern "C" void publishCallback(struct mosquitto*, void* object, int mid) {
    self(object).onPublish(mid);
}
// Only error-level log lines go on, and onError keeps only the ones that look like TLS failures.
extern "C" void logCallback(struct mosquitto*, void* object, int level, const char* text) {
    if (level == MOSQ_LOG_ERR && text)
        self(object).onError(text);
}

// Held in a function-local static in configure, so the library is set up on the first configure
// and cleaned up at program exit.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

} // namespace

bool parseMqttUrl(std::string_view url, MqttOptions& options, std::string& error) {
    MqttOptions parsed = options;
    std::string_view rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
        parsed.tls = false;
        parsed.port = 1883;
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        parsed.tls = true;
        parsed.port = 8883;
    } else {
        error = "--mqtt " + std::string(url) +
                ": expected mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...";
        return false;
    }
    // With no slash the whole rest is the authority and the prefix is empty, which is refused
    // further down.
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // rfind splits at the last '@', so the user part may itself hold an '@'.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // Any colon in the user part is taken to be a password.
        if (user.find(':') != std::string_view::npos) {
            error = "--mqtt: a password in the URL is refused, since every user of the machine can "
                    "read a command line; give it in ORVANE_MQTT_PASSWORD or --mqtt-password-file";
            return false;
        }
        parsed.user = std::string(user);
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view portText;
    bool hasPort = false;
    const bool bracketed = authority.starts_with('[');
    if (bracketed) {
        // An IPv6 address: its colons are not the port's.
        const std::size_t close = authority.find(']');
        const std::string_view after =
            close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
        // After the closing bracket only nothing or ":PORT" may follow, so "[::1]x" is refused.
        if (close == std::string_view::npos || (!after.empty() && !after.starts_with(':'))) {
            error = "--mqtt " + std::string(url) + ": an IPv6 host goes in brackets: [::1]:1883";
            return false;
        }
        host = authority.substr(1, close - 1);
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : std::string_view();
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
        hasPort = true;
    }
    if (!bracketed && host.find(':') != std::string_view::npos) {
        // "::1" would otherwise become host ":" and port 1.
        error = "--mqtt " + std::string(url) + ": an IPv6 host goes in brackets: [::1]:1883";
        return false;
    }
    if (hasPort) {
        const std::string_view digits = portText;
        int port = 0;
        // from_chars must take every character, so "18x3" stops at 'x' and is refused, as are "0",
        // "70000" and "-1".
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
            port < 1 || port > 65535) {
            error = "--mqtt " + std::string(url) + ": the port must be a number from 1 to 65535";
            return false;
        }
        parsed.port = port;
    }
    std::string_view trimmed = prefix;
    // Trailing slashes are dropped so that topics built as prefix + "/" + name hold no "//". "a//"
    // becomes "a", and "/" becomes empty and is refused.
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    // '#' and '+' are MQTT wildcards, which may not appear in a topic that is published to.
    if (host.empty() || trimmed.empty() || trimmed.find_first_of("#+") != std::string_view::npos) {
        error = "--mqtt " + std::string(url) +
                ": needs a host and a topic prefix without wildcards (mqtt://HOST/PREFIX)";
        return false;
    }
    parsed.host = std::string(host);
    parsed.prefix = std::string(trimmed);
    options = parsed;
    return true;
}

// With no file the environment variable is used. When neither is there, `password` is left as it
// was and the result is still true.
bool readMqttPassword(const std::optional<std::string>& file, std::string& password,
                      std::string& error) {
    if (file) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            error = "--mqtt-password-file " + *file + ": " + std::strerror(errno);
            return false;
        }
        std::string line;
        // Only the first line is read, so an empty file gives an empty password and true; bad()
        // catches read failures but not end-of-file.
        std::getline(in, line);
        if (in.bad()) {
            error = "--mqtt-password-file " + *file + ": cannot be read";
            return false;
        }
        // Strips the CR of a CRLF file so it does not become part of the password.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        password = line;
        return true;
    }
    if (const char* fromEnvironment = std::getenv("ORVANE_MQTT_PASSWORD"))
        password = fromEnvironment;
    return true;
}

MqttPublisher::~MqttPublisher() {
    // Gives stop two seconds; it returns at once when stop already ran, since mosq_ is then null.
    stop(std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

bool MqttPublisher::configure(const MqttOptions& options, std::string& error) {
    static Library library;
    options_ = options;
    // Clean session true; `this` becomes the user pointer every callback receives.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) {
        error = "--mqtt: cannot set up the MQTT client";
        return false;
    }
    mosquitto_connect_callback_set(mosq_, connectCallback);
    mosquitto_disconnect_callback_set(mosq_, disconnectCallback);
    mosquitto_publish_callback_set(mosq_, publishCallback);
    mosquitto_log_callback_set(mosq_, logCallback);
    // Reconnects start at 1 s and double up to 30 s.
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    // Keeps libmosquitto's own in-flight limit equal to the bound pump keeps on inFlight_.
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(kInFlightLimit));
    const std::string statusTopic = options_.prefix + "/status";
    // Last will: if the connection ends without a disconnect, the broker publishes the retained
    // 7-byte "offline" at QoS 1 on PREFIX/status; stop sends the same message itself before
    // disconnecting.
    mosquitto_will_set(mosq_, statusTopic.c_str(), 7, "offline", 1, true);
    // A password goes along only with a user name, and an empty password is passed as null.
    if (!options_.user.empty() &&
        mosquitto_username_pw_set(
            mosq_, options_.user.c_str(),
            options_.password.empty() ? nullptr : options_.password.c_str()) != MOSQ_ERR_SUCCESS) {
        error = "--mqtt: cannot use the user name";
        return false;
    }
    if (options_.tls) {
        const int rc =
            mosquitto_tls_set(mosq_, options_.cafile.empty() ? nullptr : options_.cafile.c_str(),
                              nullptr, options_.cert.empty() ? nullptr : options_.cert.c_str(),
                              options_.key.empty() ? nullptr : options_.key.c_str(), nullptr);
        // With no CA file, the broker is checked against the system's certificates.
        if (options_.cafile.empty())
            mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = std::string("--mqtt: the TLS files cannot be used: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    return true;
}

void MqttPublisher::connect() {
    // Returns at once before configure or once the loop runs, so a second call does nothing.
    if (!mosq_ || loopStarted_)
        return;
    // Asynchronous: a broker behind a route that drops packets holds up nothing but this
    // connection (the TCP handshake goes on in libmosquitto's thread).
    const int rc =
        mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port, kKeepAliveSeconds);
    // A TLS failure here is fatal and the thread is never started; the sink's tick ends the run
    // through fatalError.
    if (rc == MOSQ_ERR_TLS) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fatal_)
            fatal_ = "the broker's certificate does not verify (TLS handshake failed)";
        return;
    }
    // Other failures, such as a failed name lookup, are only warned about; the loop still starts
    // and libmosquitto keeps retrying with its backoff.
    if (rc != MOSQ_ERR_SUCCESS) {
        say(Priority::Warning, "broker " + options_.host + ":" + std::to_string(options_.port) +
                                   " not reachable (" + mosquitto_strerror(rc) + "); retrying");
        std::lock_guard<std::mutex> lock(mutex_);
        reportedDown_ = true;
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fatal_)
            fatal_ = "cannot start the MQTT client's thread";
        return;
    }
    loopStarted_ = true;
    // The first attempt failed, so a reconnect is asked for only now that the thread runs.
    if (rc != MOSQ_ERR_SUCCESS)
        mosquitto_reconnect_async(mosq_);
}

// QoS 1 and retained; the result is not checked, because onConnect sends the stored state again.
// Called without mutex_ held.
void MqttPublisher::publishRetained(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq_, nullptr, (options_.prefix + "/" + topic).c_str(),
                      static_cast<int>(payload.size()), payload.data(), 1, true);
}

// A nonzero rc is a refusal in the CONNACK. Before any success only the first reason is kept as
// fatal; after a success each refusal is logged and libmosquitto retries.
void MqttPublisher::onConnect(int rc) {
    std::string sensor, alarm;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rc != 0) {
            const char* why = mosquitto_connack_string(rc);
            if (!everConnected_) {
                // Said once, by whoever ends the run; libmosquitto may try again before it has.
                if (!fatal_)
                    fatal_ = std::string("the broker refused the connection: ") + why;
            } else {
                say(Priority::Error,
                    std::string("the broker refused the connection: ") + why + "; retrying");
            }
            return;
        }
        connected_ = true;
        everConnected_ = true;
        // Cleared so that the next TLS failure is logged again.
        tlsReported_ = false;
        // Messages of the last connection that were never acknowledged: libmosquitto sends them
        // again, or they are lost; either way they no longer hold back new ones.
        carried_.insert(inFlight_.begin(), inFlight_.end());
        inFlight_.clear();
        // dropped_ also counts the messages pump had refused. Example: 30 dropped during an outage
        // gives "broker connected; 30 messages dropped while it was away", and the count restarts
        // from zero.
        if (reportedDown_ || dropped_ > 0) {
            say(Priority::Notice, "broker connected; " + counted(dropped_, "message", "messages") +
                                      " dropped while it was away");
            dropped_ = 0;
            reportedDown_ = false;
        }
        // Copied under the lock and published after it is released, since publishRetained calls
        // into libmosquitto.
        sensor = sensor_;
        alarm = alarm_;
    }
    // Status goes first, then sensor; alarm goes only once one has been set.
    publishRetained("status", "online");
    publishRetained("sensor", sensor);
    if (!alarm.empty())
        publishRetained("alarm", alarm);
}

void MqttPublisher::onError(const std::string& text) {
    // The TLS handshake runs in libmosquitto's thread; its failures are told only here.
    if (text.find("certificate verify failed") == std::string::npos &&
        text.find("SSL routines") == std::string::npos)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the first connection, the first TLS failure becomes fatal. After that, only the first
    // failure after each successful connect is logged.
    if (!everConnected_ && !fatal_) {
        fatal_ = "the broker's certificate does not verify (" + text + ")";
    } else if (!tlsReported_) {
        say(Priority::Error, "TLS with the broker failed: " + text + "; retrying");
    }
    tlsReported_ = true;
}

void MqttPublisher::onDisconnect(int rc) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasConnected = connected_;
    connected_ = false;
    // A disconnect with no connection before it is a failed attempt: it is marked down without a
    // message.
    if (!wasConnected) {
        reportedDown_ = true;
        return;
    }
    // rc 0 is the disconnect that stop asks for, so it is not logged; each outage is logged only
    // once.
    if (rc != 0 && !reportedDown_) {
        say(Priority::Warning, "broker connection lost; retrying");
        reportedDown_ = true;
    }
}

void MqttPublisher::onPublish(int mid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches the "offline" message from stop, whose wait loop watches offlineSent_.
    if (mid == offlineMid_)
        offlineSent_ = true;
    // The id is removed from whichever set holds it. Ids of retained sensor and alarm messages are
    // in neither set, so erasing them changes nothing.
    if (inFlight_.erase(mid) == 0)
        carried_.erase(mid);
}

void MqttPublisher::publishTilt(std::string json) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue is bounded: the 5001st message pushes out the oldest and counts it as dropped. It
    // never blocks and never touches the network.
    if (queue_.size() >= kQueueLimit) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(json));
}

void MqttPublisher::publishSensor(const std::string& state) {
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored even while the broker is away, so onConnect sends the latest state; sent right
        // away only when connected.
        sensor_ = state;
        connected = connected_;
    }
    if (connected)
        publishRetained("sensor", state);
}

void MqttPublisher::publishAlarm(const std::string& json) {
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The alarm is kept the same way as the sensor state, so that a reconnect sends the latest
        // one.
        alarm_ = json;
        connected = connected_;
    }
    if (connected)
        publishRetained("alarm", json);
}

void MqttPublisher::pump() {
    if (!mosq_)
        return;
    const std::string topic = options_.prefix + "/tilt";
    // The lock is held across each hand-over so that the acknowledgement (libmosquitto's thread)
    // always finds the message's id already recorded.
    std::lock_guard<std::mutex> lock(mutex_);
    // With 200 messages unacknowledged the rest wait in the queue until onPublish frees room.
    while (connected_ && !queue_.empty() && inFlight_.size() < kInFlightLimit) {
        const std::string& message = queue_.front();
        int mid = 0;
        const int rc = mosquitto_publish(
            mosq_, &mid, topic.c_str(), static_cast<int>(message.size()), message.data(), 1, false);
        // Errors that can pass leave the message at the front.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_ERRNO)
            return; // kept at the front: tried again at the next call
        if (rc == MOSQ_ERR_SUCCESS) {
            inFlight_.insert(mid);
        } else {
            // Refused for good (too large, not valid UTF-8...): counted, never tried again.
            ++dropped_;
        }
        queue_.pop_front();
    }
}

// Returns a copy, so the caller needs no lock.
std::optional<std::string> MqttPublisher::fatalError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatal_;
}

// The caller must hold mutex_.
std::size_t MqttPublisher::undeliveredLocked() const {
    return queue_.size() + dropped_ + inFlight_.size() + carried_.size();
}

// Returns 0 when never configured or already stopped. Otherwise it drains, sends "offline",
// disconnects, stops the thread and destroys the client.
std::size_t MqttPublisher::stop(std::chrono::steady_clock::time_point deadline) {
    if (!mosq_)
        return 0;
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected = connected_;
    }
    // When not connected nothing is sent, and whatever is queued counts as undelivered.
    if (connected) {
        // What is still queued goes first, then "offline"; bounded, so an exit never hangs.
        for (;;) {
            pump();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Waits until everything is acknowledged, carried_ included, or the connection
                // drops, or the deadline passes.
                if ((queue_.empty() && inFlight_.empty() && carried_.empty()) || !connected_)
                    break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int mid = 0;
        const std::string topic = options_.prefix + "/status";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Published under the lock, so onPublish cannot see the acknowledgement before
            // offlineMid_ is set.
            mosquitto_publish(mosq_, &mid, topic.c_str(), 7, "offline", 1, true);
            offlineMid_ = mid;
        }
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (offlineSent_ || !connected_)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A clean disconnect, so the broker does not send the will as well.
        mosquitto_disconnect(mosq_);
    }
    if (loopStarted_)
        mosquitto_loop_stop(mosq_, !connected);
    std::size_t undelivered = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before destroy: queued, dropped, in flight and carried.
        undelivered = undeliveredLocked();
    }
    // After this, connect, pump and a second stop do nothing; publishTilt still queues.
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return undelivered;
}

} // namespace orvane
