#include "VexaDirectPaint.h"

#include <QPainter>
#include <QPicture>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

namespace {

// Plays one recorded paint() back into the frame of the software renderer: clipped to the area
// the renderer repaints, through the node's matrix, at the inherited opacity.
class DirectPaintNode final : public QSGRenderNode {
public:
    explicit DirectPaintNode(QQuickWindow* window) : window_(window) {}

    // Replaces what the node draws; called only in the sync step (the GUI thread blocked), so
    // render() on a render thread never sees it half made.
    void setContent(const QPicture& picture, const QRectF& rect, bool opaque, bool smooth)
    {
        picture_ = picture;
        rect_ = rect;
        opaque_ = opaque;
        smooth_ = smooth;
        // The renderer repaints the area the item covered and the area it covers now.
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState* state) override
    {
        auto* painter = static_cast<QPainter*>(window_->rendererInterface()->getResource(
            window_, QSGRendererInterface::PainterResource));
        const QRegion* clip = state->clipRegion();
        if (!painter || !clip || clip->isEmpty())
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
                                smooth_);
        painter->drawPicture(QPointF(0, 0), picture_);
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
    QPicture picture_;
    QRectF rect_;
    bool opaque_ = false;
    bool smooth_ = false;
};

} // namespace

namespace detail {

bool paintsIntoFrame(const QQuickItem& item)
{
    const QQuickWindow* window = item.window();
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

QSGNode* updateDirectPaintNode(QQuickPaintedItem& item, QSGNode* oldNode)
{
    const QRectF rect(0, 0, item.width(), item.height());
    if (rect.isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    QPicture picture;
    {
        QPainter recorder(&picture);
        if (const QColor fill = item.fillColor(); fill.alpha() != 0) {
            recorder.setCompositionMode(QPainter::CompositionMode_Source);
            recorder.fillRect(rect, fill);
            recorder.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        item.paint(&recorder);
    }
    auto* node = static_cast<DirectPaintNode*>(oldNode);
    if (!node)
        node = new DirectPaintNode(item.window());
    node->setContent(picture, rect, item.opaquePainting(), item.antialiasing());
    return node;
}

} // namespace detail
