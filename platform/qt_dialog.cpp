// The modal dialog over Qt: the dialog widget with its keys and close box, and the calls that
// create, end and address a dialog and its controls.
#include "platform/qt_ui_state.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

#include <cstdio>
#include <cstring>

namespace orvane::platform {
namespace {

// The one dialog frame the program's templates ask for: a caption with a system menu, not
// resizable, opened where the template puts it (DS_CENTER, WS_THICKFRAME and captionless
// dialogs are refused).
constexpr DWORD kWsCaption = 0x00C00000u;
constexpr DWORD kWsThickFrame = 0x00040000u;
constexpr DWORD kDsCenter = 0x00000800u;

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(DialogState* state) : QDialog(nullptr), state_(state) {}

protected:
    void paintEvent(QPaintEvent*) override {
        state_->painting = true;
        dispatch(state_, WM_PAINT, 0, 0);
        state_->painting = false;
    }

    // The close box asks the dialog procedure; only EndDialog closes.
    void closeEvent(QCloseEvent* event) override {
        if (state_->ended) {
            event->accept();
            return;
        }
        event->ignore();
        dispatch(state_, WM_CLOSE, 0, 0);
    }

    // Enter presses the focused push button, else the default one; Esc is the command IDCANCEL.
    void keyPressEvent(QKeyEvent* event) override {
        const int k = event->key();
        if (event->modifiers() & ~Qt::KeypadModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        if (k == Qt::Key_Return || k == Qt::Key_Enter) {
            int id = state_->defaultId;
            HWND control = nullptr;
            for (const auto& c : state_->controls) {
                if (c->widget == focusWidget() && qobject_cast<QPushButton*>(c->widget)) {
                    id = c->id;
                    control = c->handle;
                }
            }
            if (control == nullptr) {
                if (Window* c = findControl(state_->handle, id))
                    control = c->handle;
            }
            sendCommand(state_, id, control);
            return;
        }
        if (k == Qt::Key_Escape) {
            Window* c = findControl(state_->handle, IDCANCEL);
            sendCommand(state_, IDCANCEL, c != nullptr ? c->handle : nullptr);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void reject() override {}

private:
    DialogState* state_;
};

// The template's face rarely exists here; a sans face whose height matches the 8-point dialog
// font keeps every text inside the rectangles the template gives.
QFont dialogFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

} // namespace

INT_PTR dispatch(DialogState* d, UINT message, WPARAM wParam, LPARAM lParam) {
    return d->proc == nullptr ? 0 : d->proc(d->handle, message, wParam, lParam);
}

void sendCommand(DialogState* d, int id, HWND control) {
    dispatch(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// For a dialog the visible controls are left out, as their own windows are on Windows:
// repainting the dialog then does not repaint every control over it, and the picture is not
// drawn over the labels.
void invalidate(Window* w, const QRect& area) {
    QRegion region(area.isNull() ? w->widget->rect() : area);
    if (isDialog(w)) {
        for (const auto& c : w->dialog->controls) {
            if (c->widget->isVisible())
                region -= c->widget->geometry();
        }
    }
    w->widget->update(region);
}

} // namespace orvane::platform

using namespace orvane::platform;

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND, DLGPROC proc, LPARAM initParam) {
    if (!onWindowThread())
        return -1;
    // Templates are found by name; numeric resource ids are not used by the program.
    if (reinterpret_cast<std::uintptr_t>(templateName) < 0x10000)
        return -1;
    WindowThreadState& s = windowThreadState();
    const DialogTemplate* t = findDialogTemplate(templateName);
    if (t == nullptr) {
        std::fprintf(stderr, "%s: no dialog template %s\n", s.programName.c_str(), templateName);
        return -1;
    }
    if ((t->style & kWsCaption) != kWsCaption || (t->style & (kWsThickFrame | kDsCenter))) {
        std::fprintf(stderr, "%s: dialog %s: unsupported style 0x%08X\n", s.programName.c_str(),
                     t->name, static_cast<unsigned>(t->style));
        return -1;
    }

    auto state = std::make_unique<DialogState>();
    DialogState* d = state.get();
    d->handle = newHandle();
    d->proc = proc;
    auto widget = std::make_unique<DialogWidget>(d);
    d->widget = widget.get();
    d->self = std::make_unique<Window>(Window{d->handle, widget.get(), d, 0, "#32770"});

    widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    widget->setWindowTitle(QString::fromLatin1(t->caption));
    if (t->pointSize != 0)
        widget->setFont(dialogFont());
    const QRect client = dialogUnitsToPixels(t->x, t->y, t->cx, t->cy);
    widget->setFixedSize(client.size());
    widget->move(client.topLeft());

    for (std::size_t i = 0; i < t->itemCount; ++i) {
        const DialogItemTemplate& item = t->items[i];
        auto control = std::make_unique<Window>();
        control->handle = newHandle();
        control->dialog = d;
        control->id = item.id;
        control->className = item.className;
        control->widget = makeControl(item, d, control->handle);
        if (control->widget == nullptr) {
            std::fprintf(stderr, "%s: dialog %s: unsupported control %s with style 0x%08X\n",
                         s.programName.c_str(), t->name, item.className,
                         static_cast<unsigned>(item.style));
            return -1;
        }
        d->controls.push_back(std::move(control));
    }
    registerWindow(d->self.get());
    for (const auto& c : d->controls)
        registerWindow(c.get());
    s.dialogs.push_back(d);

    if (dispatch(d, WM_INITDIALOG, 0, initParam) != 0) {
        for (const auto& c : d->controls) {
            if (c->widget->focusPolicy() & Qt::TabFocus && !c->widget->isHidden()) {
                c->widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    if (!d->ended)
        widget->exec();

    s.dialogs.pop_back();
    unregisterDialog(d);
    widget.reset();
    return d->result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* w = findWindow(dialog);
    if (!isDialog(w))
        return FALSE;
    DialogState* d = w->dialog;
    if (!d->ended) {
        d->ended = true;
        d->result = result;
        d->widget->done(static_cast<int>(result));
    }
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Window* c = findControl(dialog, id);
    return c != nullptr ? c->handle : nullptr;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    Window* w = findWindow(window);
    if (w == nullptr || rect == nullptr)
        return FALSE;
    QRect r;
    if (w->widget->isWindow())
        r = w->widget->frameGeometry();
    else
        r = QRect(w->widget->mapToGlobal(QPoint(0, 0)), w->widget->size());
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    Window* w = findWindow(window);
    if (w == nullptr || point == nullptr)
        return FALSE;
    const QPoint p = w->widget->mapFromGlobal(QPoint(point->x, point->y));
    point->x = p.x();
    point->y = p.y();
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    const QRect area = rect != nullptr ? QRect(QPoint(rect->left, rect->top),
                                               QPoint(rect->right - 1, rect->bottom - 1))
                                       : QRect();
    if (!onWindowThread())
        return postInvalidation(window, area) ? TRUE : FALSE;
    Window* w = findWindow(window);
    if (w == nullptr)
        return FALSE;
    invalidate(w, area);
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Always through the mailbox, also on the window thread: a posted message is handled later,
    // from the event loop, never inside the caller.
    return postMessage(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    const char* t = text != nullptr ? text : "";
    if (!onWindowThread())
        return postText(dialog, id, t) ? TRUE : FALSE;
    Window* c = findControl(dialog, id);
    if (c == nullptr)
        return FALSE;
    dropPendingText(dialog, id);
    setControlText(c->widget, QString::fromLatin1(t));
    return TRUE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    if (text == nullptr || size <= 0)
        return 0;
    text[0] = '\0';
    Window* c = findControl(dialog, id);
    if (c == nullptr)
        return 0;
    const QByteArray bytes = controlText(c->widget).toLatin1();
    const int n = std::min<int>(static_cast<int>(bytes.size()), size - 1);
    std::memcpy(text, bytes.constData(), static_cast<std::size_t>(n));
    text[n] = '\0';
    return static_cast<UINT>(n);
}
