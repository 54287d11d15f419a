#pragma once

// Lets a test build of a program watch its windows from inside (Linux only). The hooks run on the
// window thread. A program as shipped installs no observer.
#include <QImage>
#include <QPoint>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace orvane::platform {

class UiObserver {
public:
    virtual ~UiObserver() = default;
    // The window system has just started (the application object exists).
    virtual void windowSystemStarted() = 0;
    // The window system is about to stop (the application object still exists).
    virtual void windowSystemStopping() = 0;
    // SetDIBitsToDevice has drawn image (opaque RGB32, as shown) at dest in the dialog.
    virtual void blitted(const QImage& image, QPoint dest) = 0;
};

// Before startWindowSystem; the observer must live until stopWindowSystem has returned.
void setUiObserver(UiObserver* observer);

struct ObservedControl {
    int id;
    std::string className; // upper case, as in the template
    const QWidget* widget;
    QString text; // as GetDlgItemTextA would read it
};

// Window thread: the innermost running dialog, or null, and its controls in template order.
const QWidget* innermostDialog();
std::vector<ObservedControl> innermostDialogControls();

} // namespace orvane::platform
