// The MQTT URL and the broker's password, as the monitor and the viewer read them.
#ifdef ORVANE_HAVE_MQTT
#include "app/mqtt_publisher.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using orvane::MqttOptions;
using orvane::parseMqttUrl;
using orvane::readMqttPassword;
using orvane::test_support::scratchDir;

TEST(MqttUrl, HostPortUserAndPrefix) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* user;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker/towers/7", false, "broker", 1883, "", "towers/7"},
        {"mqtts://broker/t", true, "broker", 8883, "", "t"},
        {"mqtt://broker:1/t", false, "broker", 1, "", "t"},
        {"mqtts://broker:65535/t", true, "broker", 65535, "", "t"},
        {"mqtt://127.0.0.1:1884/t", false, "127.0.0.1", 1884, "", "t"},
        {"mqtt://[::1]:1883/t", false, "::1", 1883, "", "t"},
        {"mqtt://[::1]/t", false, "::1", 1883, "", "t"},
        {"mqtts://[fd00::7:1]/t", true, "fd00::7:1", 8883, "", "t"},
        {"mqtt://tower7@[::1]:2000/t", false, "::1", 2000, "tower7", "t"},
        {"mqtt://tower7@broker/t", false, "broker", 1883, "tower7", "t"},
        // A user name may hold an '@'; the last one ends it.
        {"mqtt://ops@example.net@broker:1884/t", false, "broker", 1884, "ops@example.net", "t"},
        {"mqtt://broker/towers/7/", false, "broker", 1883, "", "towers/7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MqttOptions o;
        std::string error;
        ASSERT_TRUE(parseMqttUrl(c.url, o, error)) << error;
        EXPECT_EQ(o.tls, c.tls);
        EXPECT_EQ(o.host, c.host);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.user, c.user);
        EXPECT_EQ(o.prefix, c.prefix);
    }
}

TEST(MqttUrl, RefusedWithOneLineAndTheOptionsUntouched) {
    struct Case {
        const char* url;
        const char* says;
    };
    const Case cases[] = {
        {"http://broker/t", "expected mqtt://"},
        {"mqtt:/broker/t", "expected mqtt://"},
        {"mqtt://[::1/t", "brackets"},
        {"mqtt://[::1]x/t", "brackets"},
        {"mqtt://[::1]1883/t", "brackets"},
        {"mqtt://::1/t", "brackets"},
        {"mqtt://::1:1883/t", "brackets"},
        {"mqtt://[]/t", "needs a host"},
        {"mqtt://[::1]:/t", "port"},
        {"mqtt://broker:/t", "port"},
        {"mqtt://broker:0/t", "port"},
        {"mqtt://broker:65536/t", "port"},
        {"mqtt://broker:-1/t", "port"},
        {"mqtt://broker:+1/t", "port"},
        {"mqtt://broker:18x/t", "port"},
        {"mqtt://broker:99999999999999999999/t", "port"},
        {"mqtt://tower:secret@broker/t", "a password in the URL is refused"},
        {"mqtt://:secret@broker/t", "a password in the URL is refused"},
        {"mqtt:///t", "needs a host"},
        {"mqtt://tower@/t", "needs a host"},
        {"mqtt://:1883/t", "needs a host"},
        {"mqtt://broker", "topic prefix"},
        {"mqtt://broker/", "topic prefix"},
        {"mqtt://broker///", "topic prefix"},
        {"mqtt://broker/t/#", "wildcards"},
        {"mqtt://broker/t/+/x", "wildcards"},
        {"mqtt://broker/a+b", "wildcards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MqttOptions o;
        o.host = "kept";
        o.port = 7;
        std::string error;
        EXPECT_FALSE(parseMqttUrl(c.url, o, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(o.host, "kept");
        EXPECT_EQ(o.port, 7);
    }
}

class MqttPassword : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ORVANE_MQTT_PASSWORD"); }
    void TearDown() override { unsetenv("ORVANE_MQTT_PASSWORD"); }

    static std::string file(const std::string& name, const std::string& content) {
        const std::string path = scratchDir() + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(MqttPassword, TheFilesFirstLineWholeWithoutItsEnding) {
    const std::string longLine(5000, 'p');
    struct Case {
        std::string content;
        std::string password;
    };
    const Case cases[] = {
        {"secret\n", "secret"},
        {"secret", "secret"},
        {"secret\r\n", "secret"},
        {"secret\r\nsecond line\r\n", "secret"},
        {"with spaces and \xc3\xa9\n", "with spaces and \xc3\xa9"},
        {longLine + "\n", longLine},
        {longLine + "\r\nmore", longLine},
        {"", ""},
        {"\nsecond", ""},
    };
    // The environment does not win over a file given on the command line.
    setenv("ORVANE_MQTT_PASSWORD", "from-environment", 1);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.substr(0, 20));
        const std::string path = file("password" + std::to_string(n++), c.content);
        std::string password = "old", error;
        ASSERT_TRUE(readMqttPassword(path, password, error)) << error;
        EXPECT_EQ(password.size(), c.password.size());
        EXPECT_EQ(password, c.password);
    }
}

TEST_F(MqttPassword, FromTheEnvironmentWithoutAFile) {
    std::string password, error;
    ASSERT_TRUE(readMqttPassword(std::nullopt, password, error));
    EXPECT_EQ(password, "");
    const std::string longValue(3000, 'e');
    setenv("ORVANE_MQTT_PASSWORD", longValue.c_str(), 1);
    ASSERT_TRUE(readMqttPassword(std::nullopt, password, error));
    EXPECT_EQ(password, longValue);
}

TEST_F(MqttPassword, AFileThatCannotBeReadIsOneLineNamingIt) {
    const std::string missing = scratchDir() + "no-such-password";
    std::string password = "kept", error;
    EXPECT_FALSE(readMqttPassword(missing, password, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    // A directory opens but cannot be read.
    error.clear();
    EXPECT_FALSE(readMqttPassword(scratchDir(), password, error));
    EXPECT_NE(error.find(scratchDir()), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

} // namespace
#else
#include <gtest/gtest.h>

TEST(MqttUrl, NeedsAnMqttBuild) {
    GTEST_SKIP() << "this build has no MQTT";
}
#endif
