#pragma once

#include "platform/device_backend.h"

#include <memory>
#include <optional>
#include <string>

// The device choice (--device, ORVANE_DEVICE) as a value, and, internal to the D2XX layer outside
// Windows, the backends it picks.
namespace orvane::platform {

struct DeviceSelection {
    enum class Kind { Ftdi, Tty, Sim, Replay };
    std::string text; // as given ("" for unset)
    Kind kind = Kind::Ftdi;
    int ftdiIndex = -1;     // "ftdi:N"; -1 when not given (FT_Open's device number counts)
    std::string ftdiSerial; // "ftdi:serial=S": the bridge whose USB serial number is S
    std::string ttyPath;    // "tty:PATH"
    std::string simOptions; // "sim:OPTIONS", without the prefix
    std::string replay;     // "replay:FILE[,rate=HZ][,loop]", without the prefix
};

// Parses the value of ORVANE_DEVICE (null when unset). On failure returns false and sets `error`
// to one line saying what is accepted.
bool parseDeviceSelection(const char* value, DeviceSelection& selection, std::string& error);

// The device this process opens: the program's --device or ORVANE_DEVICE, read once at its start
// and handed down as a value. Until a program chooses, FT_Open reads ORVANE_DEVICE itself (tests,
// programs that never choose). On Windows `ftdi:N` is D2XX's device number N; the simulated
// FTD2XX.dll takes its options from ORVANE_DEVICE, which is set for it here: choose before any
// thread starts there.
void useDevice(const DeviceSelection& selection);
std::optional<DeviceSelection> chosenDevice();

// The backends. Each prints nothing except what it documents.
// The index-th FTDI bridge (vendor 0x0403, FTDI's standard product ids) through libftdi1.
FT_STATUS openLibftdiDevice(int index, std::unique_ptr<Device>& device);
// The first such bridge whose USB serial number is `serial`.
FT_STATUS openLibftdiDeviceBySerial(const std::string& serial, std::unique_ptr<Device>& device);
// A serial tty, opened exclusively and set to raw 8N1 without flow control.
FT_STATUS openTtyDevice(const std::string& path, std::unique_ptr<Device>& device);
// The simulated sensor in this process; malformed options give one line on standard error.
// One sensor per option text: opened again, its clock and cable go on (see sim::sensorEpoch).
FT_STATUS openSimDevice(const std::string& options, std::unique_ptr<Device>& device);

// A recording played back as a sensor; an unreadable file or one without a reference frame gives
// one line on standard error saying why.
FT_STATUS openReplayDevice(const std::string& options, std::unique_ptr<Device>& device);

// One line on standard error (once per process) saying that the device node at `path` exists
// but may not be opened by this user, and how to get access.
void reportNoAccess(const std::string& path);

} // namespace orvane::platform
