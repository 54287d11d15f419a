// Option files: key = value lines, checked line by line.
#include "app/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using Args = std::vector<std::string>;

ConfigKeys monitorLikeKeys() {
    ConfigKeys keys;
    keys.known = [](const std::string& k) {
        return k == "device" || k == "alarm" || k == "mqtt" || k == "append" || k == "count";
    };
    keys.isFlag = [](const std::string& k) { return k == "append"; };
    return keys;
}

TEST(ConfigFile, GoodAndBadFiles) {
    struct Case {
        const char* name;
        const char* text;
        Args commandLine;
        Args arguments;    // when good
        const char* error; // when bad: the whole line
    };
    const Case cases[] = {
        {"empty", "", {}, {}, nullptr},
        {"comments and blank lines", "# tower 7\n\n   # indented comment\n\t\n", {}, {}, nullptr},
        {"values with spaces around and inside, '=' in a value, CRLF endings",
         "device = tty:/dev/serial/by-id/usb-FTDI x\r\n  alarm=0.5:0.4  \nmqtt = "
         "mqtts://tower7@broker/t?a=b\n",
         {},
         {"--device", "tty:/dev/serial/by-id/usb-FTDI x", "--alarm", "0.5:0.4", "--mqtt",
          "mqtts://tower7@broker/t?a=b"},
         nullptr},
        {"flags: yes adds them, no leaves them out",
         "append = yes\ncount = 3\n",
         {},
         {"--append", "--count", "3"},
         nullptr},
        {"flags that are off", "append = no\n", {}, {}, nullptr},
        {"the command line wins",
         "device = sim\ncount = 3\n",
         {"--count=9", "--device", "tty:/dev/ttyUSB0"},
         {},
         nullptr},
        {"an unknown key",
         "device = sim\n\ncolour = red\n",
         {},
         {},
         "tower7.conf:3: unknown key: colour"},
        {"no '='", "device sim\n", {}, {}, "tower7.conf:1: expected key = value, not 'device sim'"},
        {"no key", " = sim\n", {}, {}, "tower7.conf:1: expected key = value, not '= sim'"},
        {"a key given twice",
         "device = sim\ncount = 1\ndevice = ftdi\n",
         {},
         {},
         "tower7.conf:3: device is given twice"},
        {"a flag that is neither yes nor no",
         "# x\nappend = sometimes\n",
         {},
         {},
         "tower7.conf:2: append = sometimes: expected yes or no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConfigLine> lines;
        Args arguments;
        std::string error;
        const bool good = splitConfig(c.text, "tower7.conf", lines, error) &&
                          configArguments(lines, "tower7.conf", monitorLikeKeys(), c.commandLine,
                                          arguments, error);
        if (c.error) {
            EXPECT_FALSE(good);
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_TRUE(good) << error;
            EXPECT_EQ(arguments, c.arguments);
        }
    }
}

TEST(ConfigFile, LinesKeepTheirNumbers) {
    std::vector<ConfigLine> lines;
    std::string error;
    ASSERT_TRUE(splitConfig("# a\ndevice = sim\n\nalarm = 1\n", "f", lines, error));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 2);
    EXPECT_EQ(lines[0].key, "device");
    EXPECT_EQ(lines[1].number, 4);
    EXPECT_EQ(lines[1].value, "1");
}

} // namespace
} // namespace orvane
