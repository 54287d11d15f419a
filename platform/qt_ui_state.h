#pragma once

// What the files of the window system over Qt share (Linux only): the windows and their handles,
// the mailbox that other threads write to, and the state of the window thread.
//
// Handles are opaque numbers looked up in a table, never pointers into Qt objects, so a handle
// that outlives its window (the worker thread keeps the dialog's) is simply unknown afterwards.
// Widgets are touched only on the window thread, the one that started the window system.
#include "platform/win32_ui.h"
#include "platform/win32_ui_template.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QApplication;
class QDialog;
class QSocketNotifier;
class QWidget;

namespace orvane::platform {

class UiObserver;
struct DialogState;

// A dialog or one of its controls. Created, used and destroyed on the window thread.
struct Window {
    HWND handle = nullptr;
    QWidget* widget = nullptr; // owned by the dialog widget's child tree
    DialogState* dialog = nullptr;
    int id = 0;
    std::string className; // upper case, as in the template
};

// A running modal dialog. Window thread only.
struct DialogState {
    HWND handle = nullptr;
    DLGPROC proc = nullptr;
    QDialog* widget = nullptr; // owned by DialogBoxParamA for the dialog's lifetime
    std::vector<std::unique_ptr<Window>> controls; // template order
    std::unique_ptr<Window> self;
    int defaultId = IDOK;
    bool ended = false;
    INT_PTR result = 0;
    bool painting = false; // inside the widget's paint event, where BeginPaint may paint
};

using TextKey = std::pair<std::uintptr_t, int>; // dialog handle, control id

// The handle table and the mailbox: the part of the window system that other threads reach.
// Calls from other threads (InvalidateRect, SetDlgItemTextA) leave their request here and wake
// the window thread through the pipe; they never wait for the window thread.
struct WindowTable {
    std::mutex mutex;     //!< guards every field of this struct, on every thread
    bool running = false; // between start and stop of the window system
    std::unordered_map<std::uintptr_t, Window*> windows;  // live windows by handle
    std::map<TextKey, std::string> pendingTexts;          // the latest text per control
    std::map<std::uintptr_t, QRect> pendingInvalidations; // a null rect means the whole window
    struct PostedMessage {
        std::uintptr_t window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<PostedMessage> postedMessages; // in the order posted
    bool wakePending = false;                  // a wake-up byte is in the pipe and not yet drained
    int wakePipe[2] = {-1, -1};
};

// Window thread only: nothing here is read or written by any other thread.
struct WindowThreadState {
    std::unique_ptr<QApplication> app;
    QSocketNotifier* wakeNotifier = nullptr; // watches wakePipe[0]; deleted before it closes
    std::vector<DialogState*> dialogs;       // live, innermost last
    QImage blitImage;                        // reused so that painting does not allocate
    UiObserver* observer = nullptr;          // only in test builds of a program
    std::string programName = "orvane-viewer";
};

WindowTable& windowTable();
WindowThreadState& windowThreadState();

// True on the thread that started the window system; false on every thread while it is down.
bool onWindowThread();
// Makes the calling thread the window thread (start), or none (stop).
void setWindowThread(bool calling);

// ---- handles and mailbox (qt_window_table.cpp) ----
HWND newHandle();
// The window behind a handle, or null: also on any thread but the window's, since only that
// thread may touch it. The pointer stays valid until the window thread unregisters it.
Window* findWindow(HWND handle);
// A control of a dialog by its id, or null (as findWindow).
Window* findControl(HWND dialog, int id);
// Whether the window is a dialog itself rather than one of its controls.
bool isDialog(const Window* window);
void registerWindow(Window* window);
// Forgets the dialog, its controls and whatever the mailbox still holds for them.
void unregisterDialog(DialogState* dialog);
// Any thread other than the window's: leave a request and wake the window thread. False when the
// window system is down or the window unknown.
bool postText(HWND dialog, int id, const char* text);
bool postInvalidation(HWND window, const QRect& area);
bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Window thread: a newer text set here replaces one still waiting in the mailbox.
void dropPendingText(HWND dialog, int id);
// Window thread: the wake pipe with its notifier, and their end. False after saying why.
bool openMailbox();
void closeMailbox();

// ---- controls (qt_dialog_controls.cpp) ----
QRect dialogUnitsToPixels(int x, int y, int cx, int cy);
// Builds one control of the template on the dialog; null for a class or style not provided.
QWidget* makeControl(const DialogItemTemplate& item, DialogState* dialog, HWND handle);
void setControlText(QWidget* control, const QString& text);
QString controlText(const QWidget* control);

// ---- the dialog (qt_dialog.cpp) ----
// Marks area (null: all) of a window for repainting, leaving out a dialog's visible controls.
void invalidate(Window* window, const QRect& area);
INT_PTR dispatch(DialogState* dialog, UINT message, WPARAM wParam, LPARAM lParam);
void sendCommand(DialogState* dialog, int id, HWND control);

} // namespace orvane::platform
