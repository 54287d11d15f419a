/*
 * Drives an FTDI-backed link: a shared stop flag that ends waits between reads, a connection that
 * turns a caller's time-out into bounded rounds of device pumps, and the factory that opens a
 * device and wraps it. Bytes flow from device->pump() into the source's downstream chain. receive
 * ends once the source reports done, and flush drains pending bytes and then resets that flag. All
 * timing goes through linkClock, and the connection deletes the source the factory gave it.
 */
#include "link/link_connection.h"

#include "link/link_clock.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace orvane {

std::atomic<const std::atomic<bool>*> linkKeepGoing{nullptr};

bool linkInterrupted() {
    const std::atomic<bool>* keepGoing = linkKeepGoing.load();
    return keepGoing && !keepGoing->load();
}

LinkConnection::~LinkConnection() {
    if (source)
        delete static_cast<Stage*>(source);
}

std::int32_t FtdiConnection::pumpOnce(std::int32_t readTimeoutMs) {
    LinkClock& clock = *linkClock;
    const auto start = clock.now();
    const std::int32_t result = device->pump();
    if (result < 0)
        clock.sleepUntil(start + std::chrono::milliseconds(readTimeoutMs < 0 ? 0 : readTimeoutMs));
    return result;
}

bool FtdiConnection::receive(std::int32_t timeoutMs) {
    std::int32_t readTimeout = timeoutMs;
    std::int32_t budget = 1;
    if (timeoutMs > 200) {
        readTimeout = 20;
        // Example: a timeoutMs of 1000 gives 20 ms reads and a budget of 48 empty reads, about 960
        // ms.
        budget = timeoutMs / 20 - 2;
    } else if (timeoutMs >= 6) {
        readTimeout = timeoutMs / 5;
        budget = 4;
    }
    device->setReadTimeout(readTimeout);

    // Example: a timeoutMs of 5 still gets 4 × 20 = 80 ms before the limit cuts the call off.
    const auto limit = linkClock->now() +
                       std::chrono::milliseconds(static_cast<std::int64_t>(kReceiveLimitFactor) *
                                                 std::max(timeoutMs, kReceiveLimitFloorMs));
    while (budget > 0) {
        // Only a pump that delivered bytes can have completed a reply, and it costs no budget.
        if (pumpOnce(readTimeout) == 0) {
            if (source->done)
                return true;
        } else {
            --budget;
        }
        // Bytes that never complete a reply (noise, a stream nobody consumes) must not keep the
        // caller here for ever.
        if (linkClock->now() >= limit || lost() || linkInterrupted())
            break;
    }
    return source->done;
}

bool FtdiConnection::flush(std::int32_t timeoutMs) {
    if (timeoutMs > 50) {
        device->setReadTimeout(50);
        for (int i = 0; i < 10; ++i) {
            if (pumpOnce(50) == 0 || lost() || linkInterrupted())
                break;
        }
        device->setReadTimeout(timeoutMs);
        if (!lost() && !linkInterrupted())
            pumpOnce(timeoutMs);
    } else if (timeoutMs >= 1) {
        device->setReadTimeout(timeoutMs);
        for (int i = 0; i < 3; ++i) {
            if (pumpOnce(timeoutMs) == 0 || lost() || linkInterrupted())
                break;
        }
    } else {
        device->setReadTimeout(1);
        pumpOnce(1);
    }
    // Clearing done means the next receive waits for a fresh reply, not a stale one.
    return static_cast<Stage*>(source)->reset();
}

LinkConnection* LinkFactory::open(ChannelSource*& source, std::int32_t deviceIndex,
                                  std::int32_t baudRate) {
    source = nullptr;
    FT_HANDLE handle = openFtdiDevice(deviceIndex, baudRate);
    if (!handle)
        return nullptr;
    auto* device = new (std::nothrow) FtdiSource;
    if (!device) {
        FT_Close(handle);
        return nullptr;
    }
    device->ftHandle = handle;
    device->isOpen = true;
    source = device;
    // The same object serves both as the chain's head and as the timed device.
    auto* connection = new (std::nothrow) FtdiConnection(device, device);
    if (!connection) {
        // Deleting the source closes the device it holds.
        delete static_cast<Stage*>(device);
        source = nullptr;
    }
    return connection;
}

} // namespace orvane
