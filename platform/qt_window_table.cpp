// The handle table and the mailbox of the window system over Qt: windows by handle, and the
// requests other threads leave for the window thread.
#include "platform/qt_ui_state.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {
namespace {

// Read by every call from any thread; no thread's id while the window system is down.
std::atomic<std::thread::id> windowThread{};

std::uintptr_t key(HWND h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

// Caller holds the table's mutex.
void wakeWindowThreadLocked(WindowTable& t) {
    // One byte per drain is enough: later posts find wakePending set and write nothing until
    // drainMailbox clears it.
    if (t.wakePending)
        return;
    t.wakePending = true;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(t.wakePipe[1], &byte, 1);
}

// Window thread: applies what other threads left in the mailbox.
void drainMailbox() {
    WindowTable& t = windowTable();
    // Requests are moved out under the mutex and applied after it is released, because findControl
    // and findWindow lock the same non-recursive mutex.
    std::map<TextKey, std::string> texts;
    std::map<std::uintptr_t, QRect> invalidations;
    std::vector<WindowTable::PostedMessage> messages;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        char buf[64];
        // The pipe is non-blocking, so reading stops once it is empty; wakePending is cleared in
        // the same locked section, so a post made after it writes a new byte.
        while (::read(t.wakePipe[0], buf, sizeof buf) > 0) {
        }
        texts.swap(t.pendingTexts);
        invalidations.swap(t.pendingInvalidations);
        messages.swap(t.postedMessages);
        t.wakePending = false;
    }
    // Texts are applied first, then invalidations, then messages in the order posted; a target
    // unregistered meanwhile is not found and is skipped.
    for (const auto& [target, text] : texts) {
        if (Window* c = findControl(reinterpret_cast<HWND>(target.first), target.second))
            setControlText(c->widget, QString::fromLatin1(text.c_str()));
    }
    for (const auto& [target, rect] : invalidations) {
        if (Window* w = findWindow(reinterpret_cast<HWND>(target)))
            invalidate(w, rect);
    }
    for (const WindowTable::PostedMessage& m : messages) {
        Window* w = findWindow(reinterpret_cast<HWND>(m.window));
        // Only messages addressed to a dialog itself reach its procedure; one addressed to a
        // control is dropped.
        if (isDialog(w))
            dispatch(w->dialog, m.message, m.wParam, m.lParam);
    }
}

} // namespace

WindowTable& windowTable() {
    static WindowTable instance;
    return instance;
}

bool onWindowThread() {
    // A default-constructed id matches no running thread, so this is false everywhere while the
    // window system is down.
    return std::this_thread::get_id() == windowThread.load();
}

void setWindowThread(bool calling) {
    windowThread.store(calling ? std::this_thread::get_id() : std::thread::id());
}

HWND newHandle() {
    // Handles count up by 4 from 0x10000 (0x10000, 0x10004, ...), so a handle kept after its
    // window is gone is not handed out again until the counter wraps.
    static std::atomic<std::uintptr_t> next{0x10000};
    return reinterpret_cast<HWND>(next.fetch_add(4));
}

Window* findWindow(HWND handle) {
    // Other threads get null here even for a live handle, since only the window thread may use the
    // window.
    if (!onWindowThread())
        return nullptr;
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.windows.find(key(handle));
    return it == t.windows.end() ? nullptr : it->second;
}

bool isDialog(const Window* w) {
    // A dialog's own Window is the one its DialogState holds in self; its controls point at the
    // same DialogState but are not self.
    return w != nullptr && w->dialog != nullptr && w->dialog->self.get() == w;
}

Window* findControl(HWND dialog, int id) {
    Window* w = findWindow(dialog);
    if (!isDialog(w))
        return nullptr;
    for (const auto& c : w->dialog->controls) {
        if (c->id == id)
            return c.get();
    }
    return nullptr;
}

void registerWindow(Window* window) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.windows[key(window->handle)] = window;
}

void unregisterDialog(DialogState* dialog) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Posted messages for these handles stay queued, but drainMailbox then finds no target for
    // them and skips them.
    std::vector<std::uintptr_t> gone{key(dialog->handle)};
    for (const auto& c : dialog->controls)
        gone.push_back(key(c->handle));
    for (std::uintptr_t h : gone) {
        t.windows.erase(h);
        t.pendingInvalidations.erase(h);
    }
    // Pending texts are keyed by dialog handle first, so every one for this dialog goes, whatever
    // its control id.
    for (auto it = t.pendingTexts.begin(); it != t.pendingTexts.end();)
        it = it->first.first == key(dialog->handle) ? t.pendingTexts.erase(it) : std::next(it);
}

bool postText(HWND dialog, int id, const char* text) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.running || t.windows.find(key(dialog)) == t.windows.end())
        return false;
    // A second text for the same control before the drain replaces the first, so only the latest
    // is set.
    t.pendingTexts[{key(dialog), id}] = text;
    wakeWindowThreadLocked(t);
    return true;
}

bool postInvalidation(HWND window, const QRect& area) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.running || t.windows.find(key(window)) == t.windows.end())
        return false;
    // A null rect stands for the whole window and absorbs later areas; otherwise areas are united,
    // so (0,0 10x10) then (20,20 10x10) becomes (0,0 30x30).
    const auto it = t.pendingInvalidations.find(key(window));
    if (it == t.pendingInvalidations.end())
        t.pendingInvalidations.emplace(key(window), area);
    else if (!it->second.isNull())
        it->second = area.isNull() ? QRect() : it->second.united(area);
    wakeWindowThreadLocked(t);
    return true;
}

bool postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.running || t.windows.find(key(window)) == t.windows.end())
        return false;
    t.postedMessages.push_back({key(window), message, wParam, lParam});
    wakeWindowThreadLocked(t);
    return true;
}

void dropPendingText(HWND dialog, int id) {
    WindowTable& t = windowTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.pendingTexts.erase({key(dialog), id});
}

bool openMailbox() {
    WindowTable& t = windowTable();
    WindowThreadState& s = windowThreadState();
    int fds[2];
    // Non-blocking ends keep a write from stalling a posting thread and let the drain loop stop on
    // an empty pipe; O_CLOEXEC keeps them out of started programs.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: cannot create a pipe: %s\n", s.programName.c_str(),
                     std::strerror(errno));
        return false;
    }
    // The notifier is made outside the mutex; running is set last, so posts fail until both pipe
    // ends are stored.
    s.wakeNotifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
    QObject::connect(s.wakeNotifier, &QSocketNotifier::activated, [] { drainMailbox(); });
    std::lock_guard<std::mutex> lock(t.mutex);
    t.wakePipe[0] = fds[0];
    t.wakePipe[1] = fds[1];
    t.running = true;
    return true;
}

void closeMailbox() {
    WindowTable& t = windowTable();
    WindowThreadState& s = windowThreadState();
    // The notifier goes first: it must never watch a descriptor that is closed (or reused).
    delete s.wakeNotifier;
    s.wakeNotifier = nullptr;
    std::lock_guard<std::mutex> lock(t.mutex);
    // With running false and the table emptied, later posts from other threads return false
    // instead of writing to a closed pipe.
    t.running = false;
    t.windows.clear();
    t.pendingTexts.clear();
    t.pendingInvalidations.clear();
    t.postedMessages.clear();
    t.wakePending = false;
    for (int& fd : t.wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace orvane::platform
