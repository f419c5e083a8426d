#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class QWidget;

// On Wayland a window is drawn in shared memory that the compositor reads, one buffer per frame
// in flight: Qt 6.4 keeps a spare beside the buffer on screen wherever the compositor holds the
// shown one until the next frame (sway always, GNOME now and then), 4 MiB for the studio
// window. Before Qt draws into the spare it copies the whole shown buffer into it, so what the
// spare holds between frames is never read again. Once the window has drawn nothing for the
// delay, its spare buffers give their pages back to the system: the buffers stay (the
// compositor keeps its handles to them), and their pages come back, as Qt next copies into
// them. A window's buffers are those it has been seen drawing on: the buffers of the app's other
// windows (a dialog, the tray's popover) are left alone, whatever their size.
class DiskSpareWindowBuffers : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultDelay{1000};

    // Watches the top-level widget `window` for its life (the watch is its child).
    static DiskSpareWindowBuffers* watch(QWidget* window);

    struct Buffer {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
    };
    // The spare buffers in `maps` (the text of /proc/<pid>/maps) of the window whose shown
    // buffer holds the address `shown` and that has drawn on images at the addresses `drawnOn`:
    // the other shared Wayland buffers as large as the shown one that hold one of those images.
    // None when `shown` lies in no Wayland buffer.
    static std::vector<Buffer> spareBuffers(QByteArrayView maps, std::uintptr_t shown,
                                            const std::vector<std::uintptr_t>& drawnOn);
    // Gives back the pages of the process's spare buffers of the window whose shown buffer holds
    // `shown` and that has drawn on images at `drawnOn`; returns the bytes given back.
    static std::size_t releaseSpareBuffers(std::uintptr_t shown,
                                           const std::vector<std::uintptr_t>& drawnOn);

    // Gives back the pages of the watched window's spare buffers now, where the window is shown
    // and drawn by Qt 6.4's Wayland backing store; returns the bytes given back.
    std::size_t release();

    void setDelay(std::chrono::milliseconds delay) { timer_.setInterval(delay); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DiskSpareWindowBuffers(QWidget* window);

    // Notes the image the window draws on now among those it has drawn on.
    void noteShown();

    QWidget* window_;
    QTimer timer_;
    // Where the images the window has drawn on lie, in buffers that are still its own.
    std::vector<std::uintptr_t> drawnOn_;
};
