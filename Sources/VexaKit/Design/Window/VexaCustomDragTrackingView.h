#pragma once

// A mark for items that track drags themselves: a press on such an item, or on any item inside
// one, never moves a VexaDraggableFloatingPanel. C++ items derive from this class; an item
// declared in QML carries the mark as a property:
//
//   Item { property bool vexaCustomDragTracking: true }
class VexaCustomDragTrackingView {
public:
    static constexpr const char* propertyName = "vexaCustomDragTracking";
    virtual ~VexaCustomDragTrackingView() = default;
};
