#pragma once

#include "VexaUnifiedTitlebarMetrics.h"
#include "VexaUnifiedTitlebarMode.h"

class QWidget;

// The unified titlebar of a kit window (a top-level QWidget, usually a QMainWindow whose
// content is a QQuickWidget).
//
// Configuring makes the window frameless, so that its content covers the whole window and the
// window manager draws no title bar; the window's own buttons and resize grips
// (VexaWindowChrome) are drawn over the content's top left, in the tall strip for
// `unifiedHeader` and the compact one for `fullHeightSidebar`. The window's toolbars are not
// touched. Last, the initial focus sink is installed.
void vexaConfigureUnifiedTitlebar(QWidget* window, VexaUnifiedTitlebarMode mode);

// Measures where the window's buttons sit and derives the clearances from them with
// VexaUnifiedTitlebarMetrics::calculate (gap `gap`, sidebar gap 14). A window in full screen
// gets the full-screen result without looking at its buttons; missing, hidden and empty
// buttons are skipped, so a window that was never configured gets the fallbacks.
VexaUnifiedTitlebarMetrics vexaMeasureTitlebarMetrics(const QWidget* window,
                                                      double fullscreenLeading, double gap);
