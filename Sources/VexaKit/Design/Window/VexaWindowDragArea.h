#pragma once

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QWindow;

// What a press on a window drag area does: startMove arms a window move that starts when the
// pointer moves.
enum class VexaWindowDragPressAction { startMove, zoom, miniaturize, nothing };

// The user's choice for double clicks on a window's title area, shared by every kit app: the
// key "AppleActionOnDoubleClick" of the kit's defaults domain, holding "Maximize" (zoom, also
// when the key is missing), "Minimize" or "None". Kit windows only read it.
namespace VexaWindowDoubleClickPreference {
inline const QString defaultsDomain = QStringLiteral("com.corvanton.kit");
inline const QString key = QStringLiteral("AppleActionOnDoubleClick");
// The stored value; none when the key is missing or holds no string.
std::optional<QString> current();
} // namespace VexaWindowDoubleClickPreference

// The action for the press that makes click number `clickCount` on a drag area. The second
// click of a double click applies the preference: exactly "Minimize" miniaturises, exactly
// "None" does nothing, anything else (missing included) zooms. Every other click starts a
// window move.
VexaWindowDragPressAction
vexaWindowDragPressAction(int clickCount, const std::optional<QString>& doubleClickSetting);

// Applies the double-click preference to `window`, as a double click on its title area does:
// zooms, miniaturises or does nothing.
void vexaApplyWindowDoubleClick(QWindow& window);

// An area of a view that moves its window when dragged: at the first movement of the pointer
// with the button held the move is handed to the window manager, and the second press of a
// double click applies the double-click preference to the window instead. Presses are taken in
// either case. In an item that is in no window the press goes on to the
// items beneath.
class VexaWindowDragArea : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(WindowDragArea)
public:
    explicit VexaWindowDragArea(QQuickItem* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyDoubleClick();

    bool movePending_ = false;
    bool doubleClickApplied_ = false;
};
