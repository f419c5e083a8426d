#pragma once

#include <QRectF>
#include <QString>

// One recognized line of text. The bounding box is in normalized image coordinates: 0 ... 1
// on both axes, origin at the bottom-left corner, y growing upwards.
struct VexaOCRLine {
    QString text;
    QRectF boundingBox;
    float confidence = 0; // 0 ... 1

    friend bool operator==(const VexaOCRLine& a, const VexaOCRLine& b)
    {
        // Exact rectangle equality, as the lines are compared value for value.
        return a.text == b.text && a.boundingBox.x() == b.boundingBox.x() &&
               a.boundingBox.y() == b.boundingBox.y() &&
               a.boundingBox.width() == b.boundingBox.width() &&
               a.boundingBox.height() == b.boundingBox.height() && a.confidence == b.confidence;
    }
};
