// Start and end of the window system over Qt, the message box, and what an observer may see.
#include "platform/qt_ui_observer.h"
#include "platform/qt_ui_state.h"
#include "platform/win32_ui_qt.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::platform {
namespace {

// While Qt connects to the display its complaints would come as several lines and a fatal
// error would abort; one clear line and exit status 1 is what a user should see.
void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString&) {
    // While this handler is installed, every message but a fatal one is dropped, so a start that
    // succeeds stays quiet.
    if (type != QtFatalMsg)
        return;
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: cannot connect to the display \"%s\"\n",
                 windowThreadState().programName.c_str(), display != nullptr ? display : "");
    std::fflush(stderr);
    // _Exit ends the process at once with status 1 and runs no exit handlers, so control never
    // goes back into Qt's fatal path.
    std::_Exit(1);
}

bool isEmpty(const char* s) {
    return s == nullptr || *s == '\0';
}

} // namespace

WindowThreadState& windowThreadState() {
    static WindowThreadState instance;
    return instance;
}

bool startWindowSystem(int& argc, char** argv) {
    WindowThreadState& s = windowThreadState();
    if (argc > 0 && argv[0] != nullptr) {
        const char* slash = std::strrchr(argv[0], '/');
        // Only the part after the last slash is kept: "/usr/bin/viewer" gives "viewer", which
        // later error lines start with.
        s.programName = slash != nullptr ? slash + 1 : argv[0];
    }
    // With none of the three variables set, Qt would have no display to open, so the start fails
    // here with one line instead.
    if (isEmpty(std::getenv("QT_QPA_PLATFORM")) && isEmpty(std::getenv("DISPLAY")) &&
        isEmpty(std::getenv("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr,
                     "%s: no display (DISPLAY is not set); run it on a desktop or under "
                     "xvfb-run\n",
                     s.programName.c_str());
        return false;
    }
    // The handler covers only the construction of the application object; the previous one is back
    // before anything else runs.
    const QtMessageHandler previous = qInstallMessageHandler(startupMessageHandler);
    s.app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    // The thread is marked before the mailbox opens and unmarked again if that fails, so a failed
    // start leaves no window thread and no application.
    setWindowThread(true);
    if (!openMailbox()) {
        setWindowThread(false);
        s.app.reset();
        return false;
    }
    if (s.observer != nullptr)
        s.observer->windowSystemStarted();
    return true;
}

void stopWindowSystem() {
    WindowThreadState& s = windowThreadState();
    if (!s.app)
        return;
    // The observer runs while the mailbox and application object still exist; the mailbox closes
    // before the application object is destroyed.
    if (s.observer != nullptr)
        s.observer->windowSystemStopping();
    closeMailbox();
    s.blitImage = QImage();
    setWindowThread(false);
    s.app.reset();
}

const QWidget* innermostDialog() {
    const WindowThreadState& s = windowThreadState();
    // Off the window thread this is null, since dialogs is read and written only there.
    return onWindowThread() && !s.dialogs.empty() ? s.dialogs.back()->widget : nullptr;
}

std::vector<ObservedControl> innermostDialogControls() {
    std::vector<ObservedControl> out;
    const WindowThreadState& s = windowThreadState();
    if (!onWindowThread() || s.dialogs.empty())
        return out;
    for (const auto& c : s.dialogs.back()->controls)
        out.push_back({c->id, c->className, c->widget, controlText(c->widget)});
    return out;
}

} // namespace orvane::platform

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    using namespace orvane::platform;
    const char* t = text != nullptr ? text : "";
    const char* c = caption != nullptr ? caption : "Error";
    std::fprintf(stderr, "%s: %s\n", c, t);
    std::fflush(stderr);
    // The text goes to standard error first, so it reaches the user also from another thread,
    // where no box is shown and IDOK comes back at once.
    if (!onWindowThread())
        return IDOK;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon bits of type choose the Qt icon; other values give no icon, and the result is
    // always IDOK.
    switch (type & 0xF0) {
    case 0x10:
        icon = QMessageBox::Critical;
        break;
    case 0x20:
        icon = QMessageBox::Question;
        break;
    case 0x30:
        icon = QMessageBox::Warning;
        break;
    case 0x40:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox box(icon, QString::fromLatin1(c), QString::fromLatin1(t), QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void InitCommonControls() {}
