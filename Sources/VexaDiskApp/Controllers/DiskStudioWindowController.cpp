#include "Controllers/DiskStudioWindowController.h"

#include "Controllers/DiskQuickContent.h"
#include "Design/Window/VexaWindowChrome.h"
#include "Platform/DiskSpareWindowBuffers.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaUserDefaults.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QVariant>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

QString frameKey()
{
    return u"NSWindow Frame "_s + DiskStudioWindowController::frameAutosaveName;
}

// The dark appearance for the window's own widgets (menu bar and menus); the content is dark
// by itself.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x24, 0x24, 0x26), base(0x1C, 0x1C, 0x1E), text(0xF5, 0xF5, 0xF5);
    const QColor muted(0x8E, 0x8E, 0x93), highlight(0x3A, 0x3A, 0x3C);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, muted);
    }
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, muted);
    for (const auto role : {QPalette::Window, QPalette::Button, QPalette::AlternateBase})
        palette.setColor(QPalette::Disabled, role, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    return palette;
}

// Asks an X11 window manager to add or remove the shown window's taskbar entry
// (_NET_WM_STATE_SKIP_TASKBAR). Other platforms: nothing.
void requestSkipTaskbar(QWidget* window, bool skip)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->windowHandle())
        return;
    xcb_connection_t* c = x11->connection();
    auto atom = [c](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    };
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = state;
    message.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    message.data.data32[1] = skipTaskbar;
    message.data.data32[3] = 1; // from an ordinary application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// The area that holds the screens and scrolls them where the window is smaller than they lay
// out in. It asks for the desktop's minimum (the window manager reads it from the window), yet
// takes the width and height the window really has: a window manager that ignores the minimum
// (X11 without one, or one that disregards size hints) gets screens laid out to the window's
// width, never a cut-off part of wider ones.
class ContentScroller final : public QScrollArea {
public:
    explicit ContentScroller(QSize minimum) : minimum_(minimum) {}
    QSize minimumSizeHint() const override { return minimum_; }
    void setMinimum(QSize minimum)
    {
        if (minimum == minimum_)
            return;
        minimum_ = minimum;
        updateGeometry();
    }

private:
    QSize minimum_;
};

QSize grown(QSize size, const QMargins& margins)
{
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

} // namespace

DiskStudioWindowController::DiskStudioWindowController(DiskStudioViewModel& viewModel,
                                                       ContentFactory content, QObject* parent)
    : QObject(parent), viewModel_(viewModel),
      content_(content ? std::move(content) : ContentFactory(&makeRootContent)),
      release_([this] { releaseWindow(); })
{
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(400);
    connect(&saveTimer_, &QTimer::timeout, this, &DiskStudioWindowController::saveFrame);
}

DiskStudioWindowController::~DiskStudioWindowController()
{
    if (!window_)
        return;
    // The frame is saved while the window is whole: the hide it sends as it is destroyed comes
    // from a window that is a QMainWindow no more.
    saveTimer_.stop();
    if (window_->isVisible())
        saveFrame();
    window_->removeEventFilter(this);
    delete window_.data();
}

QMainWindow* DiskStudioWindowController::ensureWindow()
{
    release_.cancel();
    if (window_)
        return window_;
    DiskSceneRelease::prefetchSceneFiles();
    auto* window = new QMainWindow;
    window->setObjectName(u"studioWindow"_s);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_WindowPropagation);
    window->setPalette(darkPalette());
    const DiskStudioWindowDesktop::Facts facts = desktop();
    if (DiskStudioWindowDesktop::decoration(facts) ==
        DiskStudioWindowDesktop::Decoration::ownChrome) {
        window->setWindowFlag(Qt::FramelessWindowHint);
        VexaWindowChrome::install(window)->setMode(VexaUnifiedTitlebarMode::fullHeightSidebar);
    }
    if (menuBar_)
        window->setMenuBar(menuBar_);
    if (VexaWindowChrome* chrome = VexaWindowChrome::of(window))
        chrome->setTitleBar(menuBar_);
    QWidget* content = content_(viewModel_);
    // The screens lay out down to the compact size; the window asks for what its desktop lets
    // it have.
    content->setMinimumSize(compactMinimumContentSize);
    auto* scroller = new ContentScroller(DiskStudioWindowDesktop::minimumContentSize(facts));
    scroller->setObjectName(u"studioContentScroller"_s);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(content);
    // The keys belong to the content: a scroll area with focus would take the window's first
    // focus and every key typed before a click (Space and the arrows scroll it).
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setFocusProxy(content);
    window->setCentralWidget(scroller);
    const int menuHeight = window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0;
    window->resize(contentSize.width(), contentSize.height() + menuHeight);
    // The scroll area sizes its content as it is shown; until then the content has its size.
    content->resize(contentSize);
    window->layout()->activate();
    // What the window has around its content: the menu bar, its own edges.
    aroundContent_ = window->size() - scroller->size();
    window_ = window;

    framePlaced_ = false;
    const auto saved = VexaUserDefaults::standard().data(frameKey());
    std::optional<QRect> savedFrame;
    // The frame of a window not yet shown is the window: the window manager's edges are added
    // once it is shown (placeInWorkArea() then places it again).
    if (saved && window->restoreGeometry(*saved))
        savedFrame = QRect(window->pos(), window->size());
    placeInWorkArea(savedFrame);
    window->installEventFilter(this);
    // The spare frame the window keeps on Wayland goes while the window draws nothing.
    DiskSpareWindowBuffers::watch(window);
    return window;
}

QRect DiskStudioWindowController::workArea(const std::optional<QRect>& near) const
{
    if (workArea_)
        return *workArea_;
    QScreen* screen = near ? QGuiApplication::screenAt(near->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void DiskStudioWindowController::placeInWorkArea(const std::optional<QRect>& frame)
{
    QMainWindow* window = window_;
    auto* scroller = window ? dynamic_cast<ContentScroller*>(window->centralWidget()) : nullptr;
    if (!scroller)
        return;
    // What the window manager adds around the window (known once the window is shown).
    const QSize around = aroundContent_;
    const QMargins edges =
        window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QSize contentMinimum = DiskStudioWindowDesktop::minimumContentSize(desktop());
    const QRect area = workArea(frame);
    const DiskStudioWindowDesktop::Placement placed = DiskStudioWindowDesktop::placement(
        area, frame, grown(contentSize + around, edges),
        grown(contentMinimum + around, edges)
            .boundedTo(DiskStudioWindowDesktop::minimumRoom(desktop(), area.size())));
    const QSize least = placed.minimumFrame - grown(around, edges);
    scroller->setMinimum(least.boundedTo(contentMinimum).expandedTo(QSize(0, 0)));
    window->layout()->activate();
    // A maximised or full-screen window keeps its size; its normal frame is restored with it.
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QSize size = placed.frame.size() - grown(QSize(0, 0), edges);
    if (window->size() != size)
        window->resize(size);
    // A Wayland compositor places the window itself and does not tell where: Qt would keep the
    // place asked for all the same and count the places of the window's controls from it,
    // which assistive tools take for where they are. At the origin, they are told within the
    // window, as every Wayland window of the app tells them.
    const QPoint at = desktop().platform.startsWith(u"wayland"_s, Qt::CaseInsensitive)
                          ? QPoint(0, 0)
                          : placed.frame.topLeft();
    if (window->pos() != at)
        window->move(at);
}

QWidget* DiskStudioWindowController::contentOf(const QMainWindow* window)
{
    auto* scroller = window ? qobject_cast<QScrollArea*>(window->centralWidget()) : nullptr;
    return scroller && scroller->objectName() == u"studioContentScroller"_s ? scroller->widget()
                                                                            : nullptr;
}

void DiskStudioWindowController::releaseWindow()
{
    // A minimised window is still shown.
    if (!window_ || window_->isVisible())
        return;
    saveTimer_.stop();
    saveFrame();
    // The app's menu outlives the window: taken back before the window (its parent) goes, and
    // set on the next window.
    if (menuBar_ && menuBar_->parent() == window_)
        menuBar_->setParent(nullptr);
    delete window_.data();
}

void DiskStudioWindowController::setMenuBar(QMenuBar* menuBar)
{
    menuBar_ = menuBar;
    if (window_ && menuBar && window_->menuBar() != menuBar)
        window_->setMenuBar(menuBar);
    if (VexaWindowChrome* chrome = VexaWindowChrome::of(window_))
        chrome->setTitleBar(menuBar);
}

DiskStudioWindowDesktop::Facts DiskStudioWindowController::desktop()
{
    if (!desktop_)
        desktop_ = DiskStudioWindowDesktop::current();
    return *desktop_;
}

void DiskStudioWindowController::setShowsInTaskbar(bool shows)
{
    if (shows == showsInTaskbar_)
        return;
    showsInTaskbar_ = shows;
    applyTaskbarState();
}

void DiskStudioWindowController::applyTaskbarState()
{
    if (window_ && window_->isVisible())
        requestSkipTaskbar(window_, !showsInTaskbar_);
}

void DiskStudioWindowController::saveFrame()
{
    if (!window_)
        return;
    VexaUserDefaults::standard().setValue(frameKey(), window_->saveGeometry());
}

namespace {

const QByteArray rootContentQml = "import VexaDisk.Views\nStudioWindowContent {}\n";

} // namespace

void DiskStudioWindowController::prepareRootContent()
{
    prepareDiskQuickContent(rootContentQml,
                            QUrl(u"qrc:/qt/qml/VexaDisk/Views/Studio/StudioWindowContent.qml"_s));
}

QWidget* DiskStudioWindowController::makeRootContent(DiskStudioViewModel& viewModel)
{
    auto* screens = new StudioScreensModel(&viewModel);
    const VexaAppVersion version = VexaAppVersion::current();
    QQuickWidget* widget =
        makeDiskQuickContent(rootContentQml,
                             {{u"viewModel"_s, QVariant::fromValue<QObject*>(&viewModel)},
                              {u"screens"_s, QVariant::fromValue<QObject*>(screens)},
                              {u"shortVersion"_s, version.shortVersion},
                              {u"buildNumber"_s, version.buildNumber}},
                             QQuickWidget::SizeRootObjectToView);
    screens->setParent(widget);
    // Files and folders dropped anywhere on the window reach the root view's drop area.
    widget->setAcceptDrops(true);
    return widget;
}

bool DiskStudioWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && window_ && watched == window_->windowHandle() &&
        !framePlaced_ && window_->windowHandle()->isExposed()) {
        framePlaced_ = true;
        window_->windowHandle()->removeEventFilter(this);
        // X11 places the window where the app asks (a Wayland compositor places it itself):
        // with the edges the window manager added, it is placed again.
        QWindow* handle = window_->windowHandle();
        if (!QGuiApplication::platformName().startsWith(u"wayland"_s) &&
            !handle->frameMargins().isNull())
            placeInWorkArea(
                QRect(handle->framePosition(), grown(window_->size(), handle->frameMargins())));
        return false;
    }
    // A window whose destruction has begun is no QMainWindow any more (qobject_cast says so
    // without a cast): nothing is read from it.
    auto* window = qobject_cast<QMainWindow*>(watched);
    if (window && window == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (window_->isVisible())
                saveTimer_.start();
            break;
        case QEvent::Hide:
            saveTimer_.stop();
            saveFrame();
            // Closed, not minimised: the scene goes once the window stays closed.
            if (!window_->isVisible())
                release_.schedule();
            break;
        case QEvent::Show:
            release_.cancel();
            // The window manager frames the window as it maps it: once shown, the frame with
            // its edges is brought inside the work area.
            if (!framePlaced_ && window_->windowHandle()) {
                window_->windowHandle()->removeEventFilter(this);
                window_->windowHandle()->installEventFilter(this);
            }
            // The window manager forgets the state when the window is withdrawn: ask again
            // once it is mapped.
            if (!showsInTaskbar_)
                QTimer::singleShot(0, this, &DiskStudioWindowController::applyTaskbarState);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
