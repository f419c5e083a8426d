#pragma once

#include "Vision/VexaOCRLine.h"

#include <QList>
#include <QStringList>

// The lines recognized in one image, in reading order.
struct VexaOCRResult {
    QList<VexaOCRLine> lines;

    // Every line's text, joined with one line feed between them (no line feed at the end).
    QString fullText() const
    {
        QStringList texts;
        texts.reserve(lines.size());
        for (const VexaOCRLine& line : lines)
            texts.append(line.text);
        return texts.join(u'\n');
    }

    friend bool operator==(const VexaOCRResult&, const VexaOCRResult&) = default;
};
