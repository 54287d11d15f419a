// The broker's URL (--mqtt): the whole input is the text.
//
// Aborts when a refusal says nothing or does not name --mqtt, and when an accepted URL gives no
// host, a port outside 1 to 65535, a topic prefix that is empty, ends in '/' or holds a
// wildcard, a user with a ':' (a password in the URL), or parts that are not in the text.
#include "app/mqtt_publisher.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    orvane::MqttOptions options;
    options.password = "kept";
    std::string error;
    if (!orvane::parseMqttUrl(url, options, error)) {
        check(error.rfind("--mqtt", 0) == 0);
        check(options.host.empty() && options.prefix.empty());
        return 0;
    }
    check(url.starts_with(options.tls ? "mqtts://" : "mqtt://"));
    check(!options.host.empty() && url.find(options.host) != std::string_view::npos);
    check(options.port >= 1 && options.port <= 65535);
    check(!options.prefix.empty() && options.prefix.back() != '/');
    check(options.prefix.find_first_of("#+") == std::string::npos);
    check(url.find(options.prefix) != std::string_view::npos);
    check(options.user.find(':') == std::string::npos);
    check(options.password == "kept"); // never from the URL
    return 0;
}
