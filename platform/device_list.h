#pragma once

#include <string>
#include <vector>

// What `orvane devices` lists outside Windows: the devices the program can be pointed at.
namespace orvane::platform {

// An FTDI bridge as `ftdi:N` counts it (vendor 0x0403, FTDI's standard product ids), in the
// order libftdi1 finds them, which is the order `ftdi:N` uses.
struct FtdiBridgeInfo {
    int index = 0;
    std::string usbNode;      // /dev/bus/usb/BBB/DDD
    bool readable = false;    // its strings could be read (else this user may not open it)
    std::string manufacturer; // the USB strings; empty when not readable or not given
    std::string description;
    std::string serial;
};

// A serial tty of a USB bridge or modem (ttyUSB*, ttyACM*), or any tty udev gave a stable name.
struct SerialTtyInfo {
    std::string node;              // /dev/ttyUSB0
    std::vector<std::string> byId; // /dev/serial/by-id/... names of it, sorted
};

// The FTDI bridges on the USB buses; empty when there are none or libusb cannot start.
std::vector<FtdiBridgeInfo> listFtdiBridges();

// The serial ttys under `dev` (normally /dev): its ttyUSB* and ttyACM* nodes and the targets of
// its serial/by-id links, each once, sorted by node with ttyUSB2 before ttyUSB10.
std::vector<SerialTtyInfo> listSerialTtys(const std::string& dev = "/dev");

} // namespace orvane::platform
