#include "VexaDirectPaint.h"

#include <QPainter>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QThread>

namespace {

// Paints its item into the frame of the software renderer: clipped to the area the renderer
// repaints, through the node's matrix, at the inherited opacity.
class DirectPaintNode final : public QSGRenderNode {
public:
    DirectPaintNode(QQuickWindow* window, QQuickPaintedItem* item) : window_(window), item_(item) {}

    // What the renderer needs to know of the item; set in the sync step.
    void update(const QRectF& rect, bool opaque)
    {
        rect_ = rect;
        opaque_ = opaque;
        // The renderer repaints the area the item covered and the area it covers now.
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState* state) override
    {
        auto* painter = static_cast<QPainter*>(window_->rendererInterface()->getResource(
            window_, QSGRendererInterface::PainterResource));
        const QRegion* clip = state->clipRegion();
        if (!painter || !clip || clip->isEmpty() || !item_)
            return;
        // The clip region is in the frame's coordinates: set it before the node's matrix. Only
        // the world transform is replaced: a layer's painter maps its frame through a window.
        painter->setWorldTransform(QTransform());
        painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        // A fresh painter's state, as paint() would find it on a pixmap of its own.
        painter->setPen(QPen());
        painter->setBrush(QBrush());
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                    QPainter::SmoothPixmapTransform,
                                item_->antialiasing());
        if (const QColor fill = item_->fillColor(); fill.alpha() != 0)
            painter->fillRect(rect_, fill);
        item_->paint(painter);
    }

    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override
    {
        return opaque_ ? RenderingFlags(BoundedRectRendering | OpaqueRendering)
                       : RenderingFlags(BoundedRectRendering);
    }
    QRectF rect() const override { return rect_; }

private:
    QQuickWindow* window_;
    QPointer<QQuickPaintedItem> item_;
    QRectF rect_;
    bool opaque_ = false;
};

} // namespace

namespace {

// Called in the sync step: on the item's thread, the frame is drawn there as well, before the
// item can change again.
bool paintsIntoFrame(const QQuickItem& item)
{
    const QQuickWindow* window = item.window();
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software &&
           QThread::currentThread() == item.thread();
}

} // namespace

QSGNode* VexaDirectPaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data)
{
    if (!paintsIntoFrame(*this))
        return QQuickPaintedItem::updatePaintNode(oldNode, data);
    const QRectF rect(0, 0, width(), height());
    if (rect.isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    auto* node = static_cast<DirectPaintNode*>(oldNode);
    if (!node)
        node = new DirectPaintNode(window(), this);
    node->update(rect, opaquePainting());
    return node;
}
