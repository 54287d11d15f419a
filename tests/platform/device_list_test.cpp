// The serial ttys `orvane devices` lists, from a /dev of the test's own making.
#include "platform/device_list.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// The nodes are plain one-byte files; only names of serial ttys count, so "tty", "null" and the
// directory ttyUSB-not-a-node are left out, giving five.
TEST(DeviceListTest, SerialTtysWithTheirStableNames) {
    const fs::path dev = test_support::scratchDir() + "dev";
    fs::create_directories(dev / "serial" / "by-id");
    for (const char* node : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "tty", "null"})
        std::ofstream(dev / node).put('\0');
    fs::create_directory(dev / "ttyUSB-not-a-node");
    const fs::path byId = dev / "serial" / "by-id";
    fs::create_symlink("../../ttyUSB2", byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    fs::create_symlink("../../ttyUSB2", byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0-alias");
    // udev names any serial device it knows; a link whose node has gone names nothing.
    fs::create_symlink("../../ttyS0", byId / "pci-Some_UART-if00");
    // This link points at a ttyUSB9 that does not exist, so it turns up in no entry's byId.
    fs::create_symlink("../../ttyUSB9", byId / "usb-FTDI_gone-if00-port0");

    const auto ttys = listSerialTtys(dev.string());
    // Nodes come back under the canonical path of the directory passed in.
    const std::string root = fs::canonical(dev).string() + "/";
    ASSERT_EQ(ttys.size(), 5u);
    EXPECT_EQ(ttys[0].node, root + "ttyACM0");
    EXPECT_EQ(ttys[1].node, root + "ttyS0");
    EXPECT_EQ(ttys[2].node, root + "ttyUSB0");
    // Numbers in names are ordered by value, not as text.
    EXPECT_EQ(ttys[3].node, root + "ttyUSB2"); // before ttyUSB10
    EXPECT_EQ(ttys[4].node, root + "ttyUSB10");
    // ttyACM0 has no by-id link pointing at it; the two links to ttyUSB2 come back in name order.
    EXPECT_TRUE(ttys[0].byId.empty());
    EXPECT_EQ(ttys[1].byId, std::vector<std::string>{(byId / "pci-Some_UART-if00").string()});
    EXPECT_EQ(ttys[3].byId,
              (std::vector<std::string>{
                  (byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0").string(),
                  (byId / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0-alias").string()}));
}

// A missing directory and an empty one both give an empty list rather than an error.
TEST(DeviceListTest, NoDevNoTtys) {
    EXPECT_TRUE(listSerialTtys(test_support::scratchDir() + "no-such-dev").empty());
    const fs::path empty = test_support::scratchDir() + "empty-dev";
    fs::create_directory(empty);
    EXPECT_TRUE(listSerialTtys(empty.string()).empty());
}

} // namespace
} // namespace orvane::platform
