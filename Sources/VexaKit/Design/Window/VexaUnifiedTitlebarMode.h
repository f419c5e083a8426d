#pragma once

// How a kit window's titlebar strip is laid out (see vexaConfigureUnifiedTitlebar):
// unifiedHeader gives the tall strip (52 points) that a header bar fills, with the window
// buttons centred in it; fullHeightSidebar gives the compact strip (28 points) for windows whose
// sidebar runs up to the top edge.
enum class VexaUnifiedTitlebarMode { unifiedHeader, fullHeightSidebar };
