#include "app/win_main.h"

#include "app/acquisition.h"
#include "app/messages.h"
#include "app/tower_monitor.h"
#include "app/view_dialog.h"
#include "app/viewer_options.h"
#include "link/build_order.h"
#include "orvane_version.h"
#include "sensor/frame_decoder.h"
#include "sensor/tilt_readout.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

namespace orvane {

// Built before the link's objects (link/build_order.h) and torn down after them; the worker
// thread that uses them all is stopped before WinMain returns.
ORVANE_BUILT_FIRST FrameDecoder frameDecoder;
ORVANE_BUILT_SECOND TowerMonitor towerMonitor;

HINSTANCE appInstance = nullptr;
DialogBase* currentDialog = nullptr;

namespace {

// The pipeline around the loop: its recording, log and other outputs outlive the worker
// (static, after towerMonitor).
RunControl runControl;
Acquisition acquisition(frameDecoder, towerMonitor, runControl);
// The window to close when an output fails; set once it exists.
std::atomic<HWND> windowToClose{nullptr};

// On Windows the program has no console: what it has to say goes in a box.
void tell(const std::string& text, bool error) {
#ifdef _WIN32
    MessageBoxA(nullptr, text.c_str(), "Orvane Viewer", error ? MB_ICONERROR : MB_OK);
#else
    std::fputs((text + "\n").c_str(), error ? stderr : stdout);
#endif
}

} // namespace

INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogBase* dialog = currentDialog;
    if (dialog == nullptr)
        return 0;
    switch (message) {
    case WM_CLOSE:
        dialog->onClose();
        return 1;
    case WM_INITDIALOG:
        dialog->hwnd = window;
        windowToClose = window;
        if (runControl.ending()) // an output failed before there was a window to close
            PostMessageA(window, WM_CLOSE, 0, 0);
        dialog->onInit();
        return 1; // the system sets the default focus
    case WM_COMMAND:
        dialog->onCommand(wParam, lParam);
        return 1;
    default:
        return dialog->onMessage(window, message, wParam, lParam) ? 1 : 0;
    }
}

} // namespace orvane

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    using namespace orvane;
    appInstance = instance;
    setProgramName("orvane-viewer");

    // Optional; without arguments the program is as designed.
    ViewerOptions options;
    std::string message;
    switch (parseViewerArguments(splitWindowsCommandLine(commandLine), options, message)) {
    case ViewerRequest::Help:
        tell(viewerHelp(), false);
        return 0;
    case ViewerRequest::Version:
        tell(std::string("orvane-viewer ") + ORVANE_VERSION, false);
        return 0;
    case ViewerRequest::Usage:
        tell("orvane-viewer: " + message + "\n" + viewerUsage(), true);
        return 2;
    case ViewerRequest::Run:
        break;
    }

    // The view's overlays, set before the dialog sizes the renderer.
    if (const std::optional<double> tilt = options.geometry.toleranceTilt())
        towerMonitor.renderer.setToleranceRing(markerRadiusForTilt(*tilt));
    if (options.trail && !towerMonitor.renderer.keepTrail(*options.trail)) {
        tell("orvane-viewer: not enough memory for the trail", true);
        return 1;
    }

    InitCommonControls();

    switch (acquisition.open(options, Acquisition::Program::Window, message)) {
    case Acquisition::Opened::NoSensor:
        MessageBoxA(nullptr, "Could not find downtower accel comm interface",
                    "Communications fault", MB_ICONERROR);
#ifndef _WIN32
        std::fputs("orvane-viewer: 'orvane devices' lists the sensors this machine can open\n",
                   stderr);
#endif
        return 1;
    case Acquisition::Opened::Failed:
        tell("orvane-viewer: " + message, true);
        return 1;
    case Acquisition::Opened::Ok:
        break;
    }
    // An output that fails (a full disk) ends the program as the Done button does: the other
    // outputs then finish writing what they have, and the failure is said.
    runControl.onEnd = [] {
        if (HWND window = windowToClose.load())
            PostMessageA(window, WM_CLOSE, 0, 0);
    };

    // Never deleted: the worker thread keeps a pointer to it until the process ends.
    auto* dialog = new (std::nothrow) ViewDialog;
    if (dialog)
        dialog->outputs = &acquisition.outputs();
    currentDialog = dialog;
    const INT_PTR shown = DialogBoxParamA(appInstance, "DLG_USE", nullptr, dialogProc, 0);
    windowToClose = nullptr;

    // The worker uses the decoder, the monitor, the link and the dialog; end it while they all
    // still exist rather than by force during process exit.
    towerMonitor.stop();
    acquisition.close();
    int status = 0;
    if (shown == -1) {
        tell("orvane-viewer: the window could not be created", true);
        status = 1;
    }
    for (const std::string& failure : runControl.failures()) {
        tell("orvane-viewer: " + failure, true);
        status = 1;
    }
    return status;
}
