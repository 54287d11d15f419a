// Widgets built from a dialog template's controls, with the classes and styles the program's
// templates use: push buttons, left-aligned labels, a white frame and read-only right-aligned
// edit boxes. Anything else is refused, so that a template never shows differently here from
// how Windows would show it.
#include "platform/qt_ui_state.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace orvane::platform {
namespace {

// Dialog base units of an 8-point "MS Sans Serif" dialog at 96 dpi: dialog units become the same
// pixels as on Windows, whatever font Qt draws with.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

constexpr DWORD kWsVisible = 0x10000000u;
constexpr DWORD kWsBorder = 0x00800000u;
constexpr DWORD kWsTabStop = 0x00010000u;
constexpr DWORD kBsTypeMask = 0x0000000Fu;
constexpr DWORD kBsPushButton = 0x0u;
constexpr DWORD kBsDefPushButton = 0x1u;
constexpr DWORD kSsTypeMask = 0x0000001Fu;
constexpr DWORD kSsLeft = 0x0u;
constexpr DWORD kSsWhiteFrame = 0x9u;
constexpr DWORD kEsAlignMask = 0x3u;
constexpr DWORD kEsRight = 0x2u;
constexpr DWORD kEsReadOnly = 0x800u;

// MulDiv as Windows rounds it: to nearest, halves away from zero.
int mulDiv(int value, int numerator, int denominator) {
    const long long p = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(p >= 0 ? (p + half) / denominator : -((-p + half) / denominator));
}

QWidget* makeButton(const DialogItemTemplate& t, DialogState* d, HWND handle) {
    const DWORD type = t.style & kBsTypeMask;
    if (type != kBsPushButton && type != kBsDefPushButton)
        return nullptr;
    auto* b = new QPushButton(QString::fromLatin1(t.text), d->widget);
    b->setAutoDefault(false);
    b->setDefault(type == kBsDefPushButton);
    if (type == kBsDefPushButton)
        d->defaultId = t.id;
    const int id = t.id;
    QObject::connect(b, &QPushButton::clicked, b, [d, id, handle] {
        if (!d->ended)
            sendCommand(d, id, handle);
    });
    b->setFocusPolicy((t.style & kWsTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    return b;
}

QWidget* makeStatic(const DialogItemTemplate& t, DialogState* d) {
    QWidget* w = nullptr;
    const DWORD type = t.style & kSsTypeMask;
    if (type == kSsLeft) {
        auto* l = new QLabel(QString::fromLatin1(t.text), d->widget);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Statics paint their own background, as on Windows, also over the picture.
        l->setAutoFillBackground(true);
        w = l;
    } else if (type == kSsWhiteFrame) {
        auto* f = new QFrame(d->widget);
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette p = f->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        f->setPalette(p);
        w = f;
    } else {
        return nullptr;
    }
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

QWidget* makeEdit(const DialogItemTemplate& t, DialogState* d) {
    if ((t.style & kEsAlignMask) != kEsRight || !(t.style & kEsReadOnly))
        return nullptr;
    auto* e = new QLineEdit(QString::fromLatin1(t.text), d->widget);
    e->setReadOnly(true);
    e->setFrame((t.style & kWsBorder) != 0);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setTextMargins(0, 0, 0, 0);
    e->setFocusPolicy((t.style & kWsTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    return e;
}

} // namespace

QRect dialogUnitsToPixels(int x, int y, int cx, int cy) {
    return QRect(mulDiv(x, kBaseUnitX, 4), mulDiv(y, kBaseUnitY, 8), mulDiv(cx, kBaseUnitX, 4),
                 mulDiv(cy, kBaseUnitY, 8));
}

QWidget* makeControl(const DialogItemTemplate& t, DialogState* d, HWND handle) {
    const std::string cls = t.className;
    QWidget* w = cls == "BUTTON"   ? makeButton(t, d, handle)
                 : cls == "STATIC" ? makeStatic(t, d)
                 : cls == "EDIT"   ? makeEdit(t, d)
                                   : nullptr;
    if (w == nullptr)
        return nullptr;
    w->setGeometry(dialogUnitsToPixels(t.x, t.y, t.cx, t.cy));
    w->setVisible((t.style & kWsVisible) != 0);
    return w;
}

void setControlText(QWidget* w, const QString& text) {
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(text);
}

QString controlText(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<const QPushButton*>(w))
        return b->text();
    return QString();
}

} // namespace orvane::platform
