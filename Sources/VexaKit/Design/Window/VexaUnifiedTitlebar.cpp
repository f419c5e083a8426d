#include "VexaUnifiedTitlebar.h"

#include "VexaInitialFocusSinkView.h"
#include "VexaWindowChrome.h"

#include <QAbstractButton>
#include <QWidget>
#include <algorithm>

namespace {

// Hidden on purpose (hide() on the button or a widget between it and the window), not merely
// waiting for its window to be shown.
bool isHiddenBelow(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return true;
    return false;
}

} // namespace

void vexaConfigureUnifiedTitlebar(QWidget* window, VexaUnifiedTitlebarMode mode)
{
    if (!window)
        return;
    // The chrome comes first: re-showing the window below already lets observers measure it.
    VexaWindowChrome::install(window)->setMode(mode);
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Changing the flags of a shown window hides it; it comes back where it was.
        const bool wasVisible = window->isVisible();
        window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
        if (wasVisible)
            window->show();
    }
    vexaInstallInitialFocusSinkIfNeeded(window);
}

VexaUnifiedTitlebarMetrics vexaMeasureTitlebarMetrics(const QWidget* window,
                                                      double fullscreenLeading, double gap)
{
    const double sidebarGap = VexaUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap;
    if (window && (window->windowState() & Qt::WindowFullScreen))
        return VexaUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap,
                                                     sidebarGap);
    double maxX = 0, center = 0, bottom = 0;
    if (const VexaWindowChrome* chrome = VexaWindowChrome::of(window)) {
        for (auto kind : {VexaWindowChrome::Button::close, VexaWindowChrome::Button::miniaturize,
                          VexaWindowChrome::Button::zoom}) {
            const QAbstractButton* button = chrome->button(kind);
            if (!button || !button->parentWidget() || isHiddenBelow(button, window))
                continue;
            const QRect r(button->mapTo(window, QPoint(0, 0)), button->size());
            if (r.width() <= 0 || r.height() <= 0)
                continue;
            const double top = r.y(), bottomEdge = r.y() + r.height();
            maxX = std::max(maxX, double(r.x() + r.width()));
            center = (top + bottomEdge) / 2; // the last measured button decides
            bottom = std::max(bottom, bottomEdge);
        }
    }
    return VexaUnifiedTitlebarMetrics::calculate(maxX, center, bottom, false, fullscreenLeading,
                                                 gap, sidebarGap);
}
