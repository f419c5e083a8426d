#include "Controllers/MenuBarPopover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

MenuBarPopover::MenuBarPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_NoMouseReplay);
    setWindowTitle(QStringLiteral("VexaDisk"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void MenuBarPopover::setContent(QWidget* content)
{
    delete content_;
    content_ = content;
    if (content_)
        layout()->addWidget(content_);
}

void MenuBarPopover::popUp(const QRect& anchor)
{
    anchor_ = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
    if (content_)
        content_->setFocus(Qt::PopupFocusReason);
}

QPoint MenuBarPopover::placement(const QRect& anchor, const QSize& size, const QRect& screen,
                                 int gap)
{
    const bool below = anchor.center().y() < screen.center().y();
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    int x = anchor.center().x() - size.width() / 2;
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuBarPopover::place()
{
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(placement(anchor_, size(), screen->availableGeometry()));
}

void MenuBarPopover::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A view that grows or shrinks while shown (a drive comes or goes) keeps its place at
    // the icon: above it, its bottom edge stays put.
    if (isVisible())
        place();
}

void MenuBarPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
}
