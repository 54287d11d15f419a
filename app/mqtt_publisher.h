#pragma once

// Publishing the readings to an MQTT broker through libmosquitto.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct mosquitto;

namespace orvane {

struct MqttOptions {
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string user;     // empty: none
    std::string prefix;   // of every topic, without a trailing slash
    std::string password; // from the environment or a file, never the command line
    std::string cafile, cert, key;
};

// mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://... (default ports 1883 and 8883); an IPv6 host in
// brackets ([::1]). A password in the URL is refused: every user of the machine can read a
// command line. False with one line.
bool parseMqttUrl(std::string_view url, MqttOptions& options, std::string& error);

// The broker's password: the first line of `file` (whole, however long) when given, else
// ORVANE_MQTT_PASSWORD, else none. False with one line when the file cannot be read.
bool readMqttPassword(const std::optional<std::string>& file, std::string& password,
                      std::string& error);

// One connection to the broker, kept up by libmosquitto's own thread: reconnects after 1 s,
// doubling to 30 s. Tilt messages wait in a bounded queue of their own while the broker is away
// (the oldest are dropped, and counted); nothing here waits for the network, except the name
// lookup of connect().
class MqttPublisher {
public:
    static constexpr std::size_t kQueueLimit = 5000; // 100 s of rows at 50 a second
    // Handed to libmosquitto, not yet acknowledged.
    static constexpr std::size_t kInFlightLimit = 200;
    static constexpr int kKeepAliveSeconds = 10; // a killed monitor is "offline" within 15 s

    MqttPublisher() = default;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;
    ~MqttPublisher();

    // Sets the client up without touching the network. False with one line in `error` when it
    // cannot work at all: unusable TLS files, a user name libmosquitto refuses.
    bool configure(const MqttOptions& options, std::string& error);
    // Starts connecting and returns; the connection is made (and kept) in the background.
    void connect();
    // Queues one message on PREFIX/tilt, QoS 1. Any thread.
    void publishTilt(std::string json);
    // PREFIX/sensor and PREFIX/alarm, retained; sent again after every reconnect.
    void publishSensor(const std::string& state);
    void publishAlarm(const std::string& json);
    // Hands queued messages to libmosquitto while connected; a refused hand-over is retried at
    // the next call. Call often.
    void pump();
    // Set when the first connection was refused (credentials, a certificate): one line saying why.
    std::optional<std::string> fatalError() const;
    // Sends what is queued, then "offline" on PREFIX/status, and disconnects, waiting at most
    // until `deadline`. Returns the tilt messages that never reached the broker: still queued,
    // dropped and not yet reported, or not acknowledged.
    std::size_t stop(std::chrono::steady_clock::time_point deadline);

    // For libmosquitto's callbacks.
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onPublish(int mid);
    void onError(const std::string& text);

private:
    void publishRetained(const std::string& topic, const std::string& payload);
    std::size_t undeliveredLocked() const;

    struct mosquitto* mosq_ = nullptr;
    MqttOptions options_;
    bool loopStarted_ = false;
    mutable std::mutex mutex_; //!< guards everything below
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    std::set<int> inFlight_; // tilt messages handed over on this connection, not acknowledged
    std::set<int> carried_;  // ... on an earlier connection: libmosquitto may still deliver them
    bool connected_ = false;
    bool everConnected_ = false;
    bool reportedDown_ = false;
    bool tlsReported_ = false; // a TLS failure since the last connection was said
    std::string sensor_ = "settling";
    std::string alarm_;
    std::optional<std::string> fatal_;
    int offlineMid_ = -1;
    bool offlineSent_ = false;
};

} // namespace orvane
