#pragma once

#include <QList>

// A compact description of an image's content, for telling similar images apart: 64
// low-frequency cosine-transform coefficients of the image's brightness (L2-normalized) followed
// by 16-bin histograms of its red, green and blue channels (each summing to 1).
struct VexaImageFeaturePrint {
    QList<float> data;

    qsizetype elementCount() const { return data.size(); }
    friend bool operator==(const VexaImageFeaturePrint&, const VexaImageFeaturePrint&) = default;
};
