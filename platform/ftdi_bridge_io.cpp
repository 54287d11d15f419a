/*
 * Carries FT_Read and FT_Write over an FtdiUsb. A read first hands out bytes left over from the
 * last packet. Otherwise it keeps one IN transfer in flight and strips each packet's status bytes
 * into held_, which takeHeld then hands out. Reads and writes both send failures through failed,
 * and they share failuresInARow_.
 */
#include "platform/ftdi_bridge_io.h"

#include <algorithm>
#include <cstring>
#include <libusb.h>

namespace orvane::platform {
namespace {

// Every packet of an FTDI chip starts with two modem-status bytes.
constexpr std::size_t kStatusBytes = 2;
// Caps lengths and time-outs before they are cast to int, so a length such as 0xFFFFFFFF never
// turns negative.
constexpr std::uint32_t kLargestTransfer = 1u << 30;

} // namespace

std::uint32_t FtdiBridgeIo::takeHeld(std::uint8_t* buffer, std::uint32_t length) {
    // The unread remainder of held_: with 62 held bytes, heldFrom_ 0 and length 16, n is 16 and
    // heldFrom_ becomes 16, so the next read gets bytes 16 to 31.
    const auto n =
        static_cast<std::uint32_t>(std::min<std::size_t>(length, held_.size() - heldFrom_));
    std::memcpy(buffer, held_.data() + heldFrom_, n);
    heldFrom_ += n;
    return n;
}

FT_STATUS FtdiBridgeIo::read(void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                             std::uint32_t* received) {
    *received = 0;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Held bytes are returned at once, without any USB call and whatever the time-out.
    if (heldFrom_ < held_.size()) {
        *received = takeHeld(bytes, length);
        return FT_OK;
    }
    // One deadline for the whole loop, so several status-only packets still end the read within
    // timeoutMs; 0 makes awaitRead check just once.
    const auto deadline = usb_.now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!inFlight_) {
            if (const int result = usb_.submitRead(); result < 0)
                return failed(result, true);
            inFlight_ = true;
        }
        // Nothing yet: the transfer stays in flight for the next read.
        if (!usb_.awaitRead(deadline))
            return FT_OK;
        // Cleared before the outcome is read, so a failed transfer is submitted anew by the next
        // read.
        inFlight_ = false;
        const int result = usb_.readOutcome(packet_);
        if (result < 0)
            return failed(result, true);
        failuresInARow_ = 0;
        if (packet_.size() > kStatusBytes) {
            // A 64-byte packet leaves 62 data bytes.
            held_.assign(packet_.begin() + kStatusBytes, packet_.end());
            heldFrom_ = 0;
            *received = takeHeld(bytes, length);
            return FT_OK;
        }
        // The status bytes alone: the chip's latency timer ran out with nothing to send.
        if (usb_.now() >= deadline)
            return FT_OK;
    }
}

FT_STATUS FtdiBridgeIo::write(const void* data, std::uint32_t length, std::uint32_t timeoutMs,
                              std::uint32_t* written) {
    *written = 0;
    const int timeout = timeoutMs ? static_cast<int>(std::min(timeoutMs, kLargestTransfer))
                                  : kDefaultWriteTimeoutMs;
    int sent = 0;
    const int result =
        usb_.bulkWrite(static_cast<const std::uint8_t*>(data),
                       static_cast<int>(std::min(length, kLargestTransfer)), timeout, &sent);
    *written = sent > 0 ? static_cast<std::uint32_t>(sent) : 0;
    if (result >= 0 || result == LIBUSB_ERROR_TIMEOUT) {
        failuresInARow_ = 0;
        return FT_OK;
    }
    return failed(result, false);
}

FT_STATUS FtdiBridgeIo::failed(int result, bool readEndpoint) {
    if (result == LIBUSB_ERROR_NO_DEVICE)
        return FT_IO_ERROR;
    // The device settles whether the transfer failed because it is going away.
    if (usb_.probe() != 0)
        return FT_IO_ERROR;
    // A stall that cannot be cleared counts as gone.
    if (result == LIBUSB_ERROR_PIPE && usb_.clearHalt(readEndpoint) != 0)
        return FT_IO_ERROR;
    // The third failure in a row, over reads and writes alike, reports FT_IO_ERROR.
    return ++failuresInARow_ >= kFailuresBeforeGone ? FT_IO_ERROR : FT_OTHER_ERROR;
}

} // namespace orvane::platform
