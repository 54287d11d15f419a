#include "platform/device_selection.h"

#include <mutex>

#ifdef _WIN32
#include "platform/win32_types.h"
#endif

namespace orvane::platform {
namespace {

std::mutex choiceMutex; //!< guards choice
std::optional<DeviceSelection> choice;

} // namespace

void useDevice(const DeviceSelection& selection) {
#ifdef _WIN32
    // The stand-in library reads its sensor's options from the environment; FTDI's ignores it.
    if (selection.kind == DeviceSelection::Kind::Sim ||
        selection.kind == DeviceSelection::Kind::Replay)
        SetEnvironmentVariableA("ORVANE_DEVICE", selection.text.c_str());
#endif
    std::lock_guard<std::mutex> lock(choiceMutex);
    choice = selection;
}

std::optional<DeviceSelection> chosenDevice() {
    std::lock_guard<std::mutex> lock(choiceMutex);
    return choice;
}

} // namespace orvane::platform
