// The probe of the viewer's test build: with ORVANE_UI_PROBE=PREFIX, SIGUSR1 makes the window
// thread write PREFIX.txt (dialog, controls and the last blit) and PREFIX.ppm (the pixels of that
// blit), and the first blit writes PREFIX.first (its CLOCK_REALTIME in nanoseconds) for start-up
// measurements. Linked only into orvane-viewer-probe; the installed viewer has none of it.
#include "platform/qt_ui_observer.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int signalFd = -1; // the write end of the probe's pipe, for the signal handler

// Only write(2), which is async-signal-safe, runs in the handler; the probe itself is produced
// later on the Qt event loop. On the non-blocking pipe a full buffer makes the write fail, which
// is ignored because the bytes already queued will wake the reader.
void onProbeSignal(int) {
    const char byte = 1;
    if (signalFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(signalFd, &byte, 1);
    }
}

// Line breaks become spaces so a title or control text cannot split a record of the .txt format.
std::string oneLine(const QString& s) {
    std::string out = s.toStdString();
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

// Writes path.tmp and renames it over path, so a reader polling path sees either the previous
// whole file or the new one, never a partial write. Returns false if opening, writing, closing or
// renaming fails.
bool writeFileAtomically(const std::string& path, const std::string& data) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok)
        return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

class Probe : public orvane::platform::UiObserver {
public:
    explicit Probe(std::string prefix) : prefix_(std::move(prefix)) {}

    // Non-blocking so the handler never stalls and the drain loop ends when the pipe is empty;
    // close-on-exec so started programs do not inherit the pipe. If the pipe cannot be made, the
    // probe stays silent. The write end and the notifier are in place before the handler is
    // installed.
    void windowSystemStarted() override {
        if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        signalFd = pipe_[1];
        notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { write(); });
        struct sigaction sa {};
        sa.sa_handler = onProbeSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, nullptr);
    }

    void windowSystemStopping() override {
        // Ignoring SIGUSR1 before deleting the notifier means no new request arrives while it is
        // being torn down.
        signal(SIGUSR1, SIG_IGN);
        delete notifier_;
        notifier_ = nullptr;
        lastBlit_ = QImage();
    }

    void blitted(const QImage& image, QPoint dest) override {
        // A deep copy, so the stored picture does not depend on the caller's buffer after this
        // returns.
        lastBlit_ = image.copy();
        lastDest_ = dest;
        if (++blits_ == 1) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            // Seconds times 10^9 plus nanoseconds; written only on the first blit, so the .first
            // file records start-up time alone.
            const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
            writeFileAtomically(prefix_ + ".first", std::to_string(ns) + "\n");
        }
    }

private:
    void write() {
        char buf[64];
        // Drains every queued byte, so several signals sent before the event loop runs produce one
        // write and no repeat notification.
        while (::read(pipe_[0], buf, sizeof buf) > 0) {
        }
        std::string text;
        // Without an open dialog the .txt holds only the blit line.
        if (const QWidget* w = orvane::platform::innermostDialog()) {
            const QPoint origin = w->mapToGlobal(QPoint(0, 0));
            text += "dialog " + oneLine(w->windowTitle()) + "\n";
            text += "client " + std::to_string(origin.x()) + " " + std::to_string(origin.y()) +
                    " " + std::to_string(w->width()) + " " + std::to_string(w->height()) + "\n";
            for (const auto& c : orvane::platform::innermostDialogControls()) {
                const QRect g = c.widget->geometry();
                // Fields are id, class, visible 1/0, x, y, width, height, focused 1/0, then the
                // text last because it may contain spaces.
                text += "control " + std::to_string(c.id) + " " + c.className + " " +
                        (c.widget->isVisible() ? "1" : "0") + " " + std::to_string(g.x()) + " " +
                        std::to_string(g.y()) + " " + std::to_string(g.width()) + " " +
                        std::to_string(g.height()) + " " + (c.widget->hasFocus() ? "1" : "0") +
                        " " + oneLine(c.text) + "\n";
            }
        }
        const QImage& img = lastBlit_;
        text += "blit " + std::to_string(blits_) + " " + std::to_string(lastDest_.x()) + " " +
                std::to_string(lastDest_.y()) + " " + std::to_string(img.width()) + " " +
                std::to_string(img.height()) + "\n";
        // Binary PPM: header, then three bytes R, G, B per pixel, top row first; before any blit
        // the image is empty and only the header is written.
        std::string ppm =
            "P6\n" + std::to_string(img.width()) + " " + std::to_string(img.height()) + "\n255\n";
        for (int y = 0; y < img.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                ppm += static_cast<char>(qRed(row[x]));
                ppm += static_cast<char>(qGreen(row[x]));
                ppm += static_cast<char>(qBlue(row[x]));
            }
        }
        // Pixels first, so a reader that sees the new text also finds the matching picture.
        writeFileAtomically(prefix_ + ".ppm", ppm);
        writeFileAtomically(prefix_ + ".txt", text);
    }

    std::string prefix_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    QImage lastBlit_;
    QPoint lastDest_;
    unsigned long blits_ = 0;
};

// Installed before main runs, so it sees the window system start.
const bool installed = [] {
    const char* prefix = std::getenv("ORVANE_UI_PROBE");
    // Unset or empty leaves the probe off and installs no observer.
    if (prefix == nullptr || *prefix == '\0')
        return false;
    // A function-local static, so the observer lives until the program ends and is built only when
    // the probe is enabled.
    static Probe probe(prefix);
    orvane::platform::setUiObserver(&probe);
    return true;
}();

} // namespace
