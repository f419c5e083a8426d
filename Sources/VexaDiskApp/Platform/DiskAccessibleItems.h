#pragma once

class QQuickItem;

// The app's Qt Quick controls as assistive tools meet them, where Qt's own account of them is
// wrong:
// - a password field is named as its Accessible.name says, and its text is told as the field
//   shows it (one bullet a character), never what was typed;
// - a sheet drawn inside a window (a popup) is a modal part of that window, not a window of its
//   own: the bus counted the places of the sheet's controls within their window from the
//   sheet's corner;
// - what a modal sheet covers is hidden while the sheet is open;
// - a disabled control is told as disabled;
// - a control its list or scroll view has scrolled out of sight is told as not showing, and one
//   partly scrolled out as where its shown part is drawn.
// Installed once, before the first view is made; items made before keep Qt's account. It builds
// on Qt Quick's own accounts of items and their inner state, so it is installed only where the
// app runs on the Qt release it was checked on (diskRunsOnCheckedQt()); elsewhere every item
// keeps Qt's account. Returns whether it is installed.
bool installDiskAccessibleItems();

// Whether `item` lies under a modal popup that is open in its window (it is not in that popup
// or any other popup of the window).
bool diskItemIsCoveredBySheet(const QQuickItem* item);

// Whether `item` is a text field that shows bullets in place of what was typed.
bool diskItemHidesItsText(const QQuickItem* item);
