#pragma once

#include "platform/d2xx.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// Reading and writing an open FTDI bridge over libusb (libftdi1 opens and sets it up), and what
// the results mean for the D2XX layer. Kept apart from libusb behind FtdiUsb, so that a test can
// play the chip: one that answers every latency period with a packet of its two modem-status
// bytes alone, or one that NAKs while it has nothing to send (some FTDI-compatible bridges, and
// QEMU's usb-serial).
namespace orvane::platform {

// The USB calls a read or write makes on an open bridge. Negative results are libusb's
// LIBUSB_ERROR_* codes.
class FtdiUsb {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~FtdiUsb() = default;
    // Starts a bulk IN transfer of one packet without a time limit: it ends when the chip sends
    // a packet (two modem-status bytes, then data) or when it fails.
    virtual int submitRead() = 0;
    // Handles USB events until that transfer ends or `until` has passed (once without waiting
    // when it already has). True when it has ended.
    virtual bool awaitRead(Clock::time_point until) = 0;
    // How the ended transfer ended (0, or the LIBUSB_ERROR_* code of its failure) and the
    // packet it brought.
    virtual int readOutcome(std::vector<std::uint8_t>& packet) = 0;
    // One bulk OUT transfer. *sent is what the chip took, also when the result is an error.
    virtual int bulkWrite(const std::uint8_t* data, int size, int timeoutMs, int* sent) = 0;
    // A standard GET_STATUS request on the control endpoint: 0 when the device answers.
    virtual int probe() = 0;
    // Clears a halt (a stall) on the bulk IN endpoint (`readEndpoint`) or the bulk OUT one.
    virtual int clearHalt(bool readEndpoint) = 0;
    // The clock the read time-outs are measured on.
    virtual Clock::time_point now() const { return Clock::now(); }
};

// FT_Read and FT_Write on one bridge.
//
// One bulk IN transfer is kept in flight from the first read on; a read waits for it as long as
// its time-out allows and, when nothing came, leaves it in flight for the next read. So a read
// never cancels a transfer (which would cost bytes that were on their way, and is costly in
// itself), a quiet bridge costs only the caller's waits, and whether the chip NAKs or sends
// status packets while idle makes no difference. Bytes of a packet that do not fit the caller's
// buffer are kept for the next read.
//
// What a failure means:
// - LIBUSB_ERROR_TIMEOUT on a write: a short write; the device is there.
// - LIBUSB_ERROR_NO_DEVICE: the device is gone (FT_IO_ERROR, which the link takes as a pulled
//   cable and answers by reopening).
// - Any other error (an I/O or pipe error is what a transfer in flight often gets while the
//   cable is being pulled): the device is asked for its status on the control endpoint. When it
//   no longer answers it is gone. When it answers, the call fails with FT_OTHER_ERROR, which
//   is not "gone", after clearing the halt of a stalled endpoint; three such failures in a row
//   count as gone all the same, since then only a reopen (which resets the bridge) can help.
class FtdiBridgeIo {
public:
    explicit FtdiBridgeIo(FtdiUsb& usb) : usb_(usb) {}

    // Returns as soon as bytes came, or with *received = 0 once timeoutMs has passed (0: only
    // what has already arrived).
    FT_STATUS read(void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                   std::uint32_t* received);
    // timeoutMs 0: kDefaultWriteTimeoutMs. A write that times out returns FT_OK with the bytes
    // the chip took.
    FT_STATUS write(const void* data, std::uint32_t length, std::uint32_t timeoutMs,
                    std::uint32_t* written);

    static constexpr int kDefaultWriteTimeoutMs = 5000;
    static constexpr int kFailuresBeforeGone = 3;

private:
    // The status for a failed transfer (result < 0).
    FT_STATUS failed(int result, bool readEndpoint);
    // Hands out up to `length` held bytes.
    std::uint32_t takeHeld(std::uint8_t* buffer, std::uint32_t length);

    FtdiUsb& usb_;
    bool inFlight_ = false;
    int failuresInARow_ = 0;
    std::vector<std::uint8_t> packet_;
    std::vector<std::uint8_t> held_; // data of the last packet not handed out yet, from heldFrom_
    std::size_t heldFrom_ = 0;
};

} // namespace orvane::platform
