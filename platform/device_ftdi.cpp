// FTDI bridges through libftdi1 (and libusb), without the kernel's serial driver.
#include "platform/device_list.h"
#include "platform/device_selection.h"
#include "platform/ftdi_bridge_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ftdi.h>
#include <functional>
#include <libusb.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform {
namespace {

// The chip holds back a partly filled packet for its latency timer (16 ms by default); 2 ms lets
// a frame through at once without flooding the bus with empty packets.
constexpr unsigned char kLatencyTimerMs = 2;
// A device that does not answer a standard request within this time is not going to.
constexpr unsigned kProbeTimeoutMs = 100;

// Reads go straight to libusb, one packet per transfer, kept in flight between reads (see
// FtdiBridgeIo); libftdi's own reads wait synchronously, so a read that times out cancels its
// transfer. Writes go straight to libusb too: ftdi_write_data reports every failure as -1, so a
// pulled cable could not be told from a time-out.
class LibftdiUsb : public FtdiUsb {
public:
    explicit LibftdiUsb(ftdi_context* context)
        : context_(context), transfer_(libusb_alloc_transfer(0)),
          packet_(context->max_packet_size) {}
    ~LibftdiUsb() override { release(); }
    LibftdiUsb(const LibftdiUsb&) = delete;
    LibftdiUsb& operator=(const LibftdiUsb&) = delete;

    bool usable() const { return transfer_ && !packet_.empty(); }

    // Ends a transfer still in flight and frees it. Before the device is closed: libusb reads
    // the transfer's device handle also when freeing it.
    void release() {
        if (!transfer_)
            return;
        if (inFlight_) {
            libusb_cancel_transfer(transfer_);
            const auto until = now() + std::chrono::milliseconds(kCancelLimitMs);
            while (!ended_ && now() < until) {
                timeval slice{0, 10000};
                libusb_handle_events_timeout_completed(context_->usb_ctx, &slice, &ended_);
            }
            inFlight_ = false;
            // One that never came back is still libusb's: leaked rather than freed under it.
            if (!ended_) {
                transfer_ = nullptr;
                return;
            }
        }
        libusb_free_transfer(transfer_);
        transfer_ = nullptr;
    }

    int submitRead() override {
        ended_ = 0;
        // libftdi names the endpoints from the chip's side: it reads from out_ep.
        libusb_fill_bulk_transfer(
            transfer_, context_->usb_dev, static_cast<unsigned char>(context_->out_ep),
            packet_.data(), static_cast<int>(packet_.size()), &LibftdiUsb::transferEnded, this, 0);
        const int result = libusb_submit_transfer(transfer_);
        inFlight_ = result == 0;
        return result;
    }

    bool awaitRead(Clock::time_point until) override {
        while (!ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now());
            const auto wait = std::max(left, std::chrono::microseconds(0));
            timeval tv{static_cast<time_t>(wait.count() / 1000000),
                       static_cast<suseconds_t>(wait.count() % 1000000)};
            const int result =
                libusb_handle_events_timeout_completed(context_->usb_ctx, &tv, &ended_);
            if (left.count() <= 0 || (result < 0 && result != LIBUSB_ERROR_INTERRUPTED))
                break;
        }
        return ended_ != 0;
    }

    int readOutcome(std::vector<std::uint8_t>& packet) override {
        packet.assign(packet_.begin(), packet_.begin() + transfer_->actual_length);
        switch (transfer_->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:
            return LIBUSB_ERROR_IO;
        }
    }

    int bulkWrite(const std::uint8_t* data, int size, int timeoutMs, int* sent) override {
        return libusb_bulk_transfer(context_->usb_dev, static_cast<unsigned char>(context_->in_ep),
                                    const_cast<std::uint8_t*>(data), size, sent,
                                    static_cast<unsigned>(timeoutMs));
    }

    int probe() override {
        unsigned char status[2];
        // A standard request (type 0) to the device (recipient 0), answered towards the host.
        const int n = libusb_control_transfer(context_->usb_dev, LIBUSB_ENDPOINT_IN,
                                              LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                              sizeof status, kProbeTimeoutMs);
        return n < 0 ? n : 0;
    }

    int clearHalt(bool readEndpoint) override {
        return libusb_clear_halt(
            context_->usb_dev,
            static_cast<unsigned char>(readEndpoint ? context_->out_ep : context_->in_ep));
    }

private:
    static void LIBUSB_CALL transferEnded(libusb_transfer* transfer) {
        auto* self = static_cast<LibftdiUsb*>(transfer->user_data);
        self->ended_ = 1;
        self->inFlight_ = false;
    }

    // A cancelled transfer comes back at once, also from a device that has gone.
    static constexpr int kCancelLimitMs = 1000;

    ftdi_context* context_;
    libusb_transfer* transfer_;
    std::vector<std::uint8_t> packet_;
    int ended_ = 0; // set by transferEnded, inside libusb's event handling on this thread
    bool inFlight_ = false;
};

class LibftdiDevice : public Device {
public:
    explicit LibftdiDevice(ftdi_context* context) : context_(context), usb_(context), io_(usb_) {}
    ~LibftdiDevice() override {
        usb_.release();
        ftdi_usb_close(context_);
        ftdi_free(context_);
    }

    bool usable() const { return usb_.usable(); }

    FT_STATUS read(void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                   std::uint32_t* received) override {
        return io_.read(buffer, length, timeoutMs, received);
    }

    FT_STATUS write(const void* data, std::uint32_t length, std::uint32_t timeoutMs,
                    std::uint32_t* written) override {
        return io_.write(data, length, timeoutMs, written);
    }

    FT_STATUS setBaudRate(std::uint32_t baudRate) override {
        return ftdi_set_baudrate(context_, static_cast<int>(baudRate)) < 0 ? FT_IO_ERROR : FT_OK;
    }

    FT_STATUS setDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        const int status = ftdi_set_line_property(context_, wordLength == 7 ? BITS_7 : BITS_8,
                                                  stopBits == 2 ? STOP_BIT_2 : STOP_BIT_1,
                                                  static_cast<ftdi_parity_type>(parity));
        return status < 0 ? FT_IO_ERROR : FT_OK;
    }

    // D2XX's flow-control numbers are the chip's own (SIO_*_HS).
    FT_STATUS setFlowControl(std::uint16_t flowControl, std::uint8_t xon,
                             std::uint8_t xoff) override {
        const int status = flowControl == SIO_XON_XOFF_HS
                               ? ftdi_setflowctrl_xonxoff(context_, xon, xoff)
                               : ftdi_setflowctrl(context_, flowControl);
        return status < 0 ? FT_IO_ERROR : FT_OK;
    }

private:
    ftdi_context* context_;
    LibftdiUsb usb_;
    FtdiBridgeIo io_;
};

std::string usbNode(libusb_device* device) {
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                  static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    return node;
}

// The bridges libftdi finds (vendor and product 0: FTDI's own ids, 0x0403 with its standard
// products), in its order, which is the order ftdi:N counts in. `visit` returns true to stop.
void forEachBridge(ftdi_context* context,
                   const std::function<bool(int index, libusb_device* device)>& visit) {
    ftdi_device_list* list = nullptr;
    const int count = ftdi_usb_find_all(context, &list, 0, 0);
    int index = 0;
    for (ftdi_device_list* d = list; d && count > 0; d = d->next, ++index) {
        if (visit(index, d->dev))
            break;
    }
    ftdi_list_free(&list);
}

// Opens the first bridge `choose` accepts, set up for the link. `context` is freed unless the
// device opened.
FT_STATUS openChosen(ftdi_context* context,
                     const std::function<bool(int index, libusb_device* device)>& choose,
                     std::unique_ptr<Device>& device) {
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    forEachBridge(context, [&](int index, libusb_device* candidate) {
        if (!choose(index, candidate))
            return false;
        status = ftdi_usb_open_dev(context, candidate) < 0 ? FT_DEVICE_NOT_OPENED : FT_OK;
        // libftdi does not say why an open failed; the device node does.
        if (status != FT_OK) {
            const std::string node = usbNode(candidate);
            if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
                reportNoAccess(node);
            return true;
        }
        if (ftdi_set_latency_timer(context, kLatencyTimerMs) < 0 || context->max_packet_size == 0 ||
            ftdi_tcioflush(context) < 0) {
            ftdi_usb_close(context);
            status = FT_IO_ERROR;
        }
        return true;
    });
    if (status != FT_OK) {
        ftdi_free(context);
        return status;
    }
    auto opened = std::make_unique<LibftdiDevice>(context); // owns the context from here on
    if (!opened->usable())
        return FT_INSUFFICIENT_RESOURCES;
    device = std::move(opened);
    return FT_OK;
}

// libftdi's answer when it could not open a device to read its strings.
constexpr int kStringsOpenFailed = -4;

// The USB strings of a bridge, through `context` (which must have no device open); false when
// the device could not be opened to read them. A string the device does not give stays empty.
bool readStrings(ftdi_context* context, libusb_device* device, std::string& manufacturer,
                 std::string& description, std::string& serial) {
    char m[128] = {}, d[128] = {}, s[128] = {};
    const int status = ftdi_usb_get_strings(context, device, m, sizeof m, d, sizeof d, s, sizeof s);
    if (status == kStringsOpenFailed)
        return false;
    if (status != 0) {
        // libftdi gives up at the first missing string (a bridge without a serial number has
        // none); ask for each on its own.
        m[0] = d[0] = s[0] = '\0';
        ftdi_usb_get_strings(context, device, m, sizeof m, nullptr, 0, nullptr, 0);
        ftdi_usb_get_strings(context, device, nullptr, 0, d, sizeof d, nullptr, 0);
        ftdi_usb_get_strings(context, device, nullptr, 0, nullptr, 0, s, sizeof s);
    }
    manufacturer = m;
    description = d;
    serial = s;
    return true;
}

} // namespace

FT_STATUS openLibftdiDevice(int index, std::unique_ptr<Device>& device) {
    if (index < 0)
        return FT_DEVICE_NOT_FOUND;
    ftdi_context* context = ftdi_new();
    if (!context)
        return FT_DEVICE_NOT_FOUND; // libusb could not start: no USB to look at
    return openChosen(
        context, [index](int i, libusb_device*) { return i == index; }, device);
}

FT_STATUS openLibftdiDeviceBySerial(const std::string& serial, std::unique_ptr<Device>& device) {
    ftdi_context* context = ftdi_new();
    if (!context)
        return FT_DEVICE_NOT_FOUND;
    return openChosen(
        context,
        [&serial, context](int, libusb_device* candidate) {
            std::string manufacturer, description, its;
            if (!readStrings(context, candidate, manufacturer, description, its)) {
                // Its serial number cannot be known; say why when it is this user's access.
                const std::string node = usbNode(candidate);
                if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
                    reportNoAccess(node);
                return false;
            }
            return its == serial;
        },
        device);
}

std::vector<FtdiBridgeInfo> listFtdiBridges() {
    std::vector<FtdiBridgeInfo> bridges;
    ftdi_context* context = ftdi_new();
    if (!context)
        return bridges;
    forEachBridge(context, [&](int index, libusb_device* device) {
        FtdiBridgeInfo info;
        info.index = index;
        info.usbNode = usbNode(device);
        info.readable =
            readStrings(context, device, info.manufacturer, info.description, info.serial);
        bridges.push_back(std::move(info));
        return false;
    });
    ftdi_free(context);
    return bridges;
}

} // namespace orvane::platform
