#pragma once

#include "Controllers/DiskSceneRelease.h"
#include "Controllers/DiskStudioWindowDesktop.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class DiskStudioViewModel;
#include <QMenuBar>

// Owns VexaDisk's one main window, the studio window, whose content is the root view of the
// app's screens over the shared view model. The window is built on the first request. Closing
// it hides it; once it has stayed closed for the release delay (DiskSceneRelease), the window
// and its Qt Quick scene with the QML engine are deleted, and the next request builds them
// anew. What the screens show lives in the view model (the workspace, the selections, work
// that runs), so a new window shows the state the closed one showed. A request within the
// delay returns the same window.
//
// The window: content 1280 by 820 at first, never smaller than 1020 by 660 where the window
// manager honours a minimum, titled "VexaDisk — by CorvantOn", always dark. Its frame is saved
// in the user defaults under the autosave name as it moves and resizes, and restored from there
// when the window is built; without a saved frame it opens centred on the screen. Either way
// it opens inside the screen's work area, the window manager's title bar and edges included
// (DiskStudioWindowDesktop::placement()): smaller where the screen is, and on a screen smaller
// than the minimum its minimum gives way (the screens reflow, and scroll below their compact
// size); a frame saved on a larger screen is brought inside the current one. A tiling
// desktop gives the window its tile, down to half of a small screen and less: there the window
// asks for no more than compactMinimumContentSize, which the screens lay out in without
// scrolling sideways (DiskStudioWindowDesktop). A window manager that ignores the minimum (X11
// without one) gets the same: the screens lay out to the window's own width. Below the compact
// size the content scrolls.
//
// Linux has no app-wide menu bar: the app's main menu sits on this window (setMenuBar()), and
// the content starts below it. Where the window manager draws the title bar, the title is in
// it. Where nothing would (GNOME on Wayland), the window draws its own: the kit's window chrome
// puts the close, minimise and zoom buttons at the left of the menu bar, which serves as the
// title bar (a drag on its empty area moves the window), and resize edges around the window.
class DiskStudioWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName =
        QStringLiteral("com.corvanton.vexadisk.studioWindow");
    static inline const QString title = QStringLiteral("VexaDisk — by CorvantOn");
    static constexpr QSize contentSize{1280, 820};
    static constexpr QSize compactMinimumContentSize =
        DiskStudioWindowDesktop::compactMinimumContentSize;

    // Builds the window's content; the default is makeRootContent().
    using ContentFactory = std::function<QWidget*(DiskStudioViewModel& viewModel)>;

    explicit DiskStudioWindowController(DiskStudioViewModel& viewModel, ContentFactory content = {},
                                        QObject* parent = nullptr);
    ~DiskStudioWindowController() override;

    // The desktop the window is built for; by default the running one
    // (DiskStudioWindowDesktop::current()), read when the first window is built. Applies to
    // windows built afterwards.
    void setDesktop(const DiskStudioWindowDesktop::Facts& desktop) { desktop_ = desktop; }
    DiskStudioWindowDesktop::Facts desktop();

    // The studio window; none until first requested, and none once a closed window has been
    // released.
    QMainWindow* window() const { return window_; }
    // Returns the studio window, building it on the first call. It is not shown here.
    QMainWindow* ensureWindow();
    // The content a studio window shows (inside the area that scrolls it); none for another
    // window.
    static QWidget* contentOf(const QMainWindow* window);

    // The menu bar the window carries (now, or once it is built). The window takes it over.
    void setMenuBar(QMenuBar* menuBar);
    // Whether the window has an entry in the taskbar (and pager); the app's "hide Dock icon"
    // setting turns it off. Applies now and to every later showing.
    void setShowsInTaskbar(bool shows);
    bool showsInTaskbar() const { return showsInTaskbar_; }

    // Saves the window's frame under the autosave name now (nothing before it is built).
    void saveFrame();

    // The work area the window is placed in (DiskStudioWindowDesktop::placement()); by default
    // that of the screen under the saved frame, else the primary screen's.
    void setWorkArea(const QRect& workArea) { workArea_ = workArea; }

    // How long a closed window is kept before it is released.
    void setReleaseDelay(std::chrono::milliseconds delay) { release_.setDelay(delay); }
    // Whether a closed window waits to be released.
    bool isReleasePending() const { return release_.isPending(); }

    // The app's root view (MainDiskStudioView with the sidebar, the drives and benchmark
    // screens, the settings sheet and the version badge) over the view model, in a Qt Quick
    // widget that takes file drops. It sizes the view to itself.
    static QWidget* makeRootContent(DiskStudioViewModel& viewModel);
    // Starts loading what the root view needs (its types, imports and plugins) on the QML
    // loader thread, for the next makeRootContent(); returns at once.
    static void prepareRootContent();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect workArea(const std::optional<QRect>& near) const;
    // Sizes and moves the window, whose frame is `frame` (none: it opens for the first time),
    // inside the work area, and lowers its minimum to what the work area holds.
    void placeInWorkArea(const std::optional<QRect>& frame);
    void applyTaskbarState();
    void releaseWindow();

    DiskStudioViewModel& viewModel_;
    ContentFactory content_;
    QPointer<QMainWindow> window_;
    QPointer<QMenuBar> menuBar_;
    std::optional<DiskStudioWindowDesktop::Facts> desktop_;
    bool showsInTaskbar_ = true;
    std::optional<QRect> workArea_;
    // What the window has around its content (the menu bar, its own edges).
    QSize aroundContent_;
    // Whether the shown window has been placed with the window manager's frame.
    bool framePlaced_ = false;
    QTimer saveTimer_;
    DiskSceneRelease release_;
};
