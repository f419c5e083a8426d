#pragma once

#include "VexaEmblemTone.h"

class QPainter;

// Shapes that several emblems share. Each one is drawn first, before the emblem's own shapes.
namespace VexaFlatDraw {

// A screen on a stand: a soft-filled, outlined screen and a bar under it.
void displayFrame(QPainter& p, const VexaEmblemTone& tone);
// A sheet of paper with its top-right corner folded over.
void foldedSheet(QPainter& p, const VexaEmblemTone& tone);
// A shield in two halves with a narrow gap down the middle.
void splitShield(QPainter& p, const VexaEmblemTone& tone);

} // namespace VexaFlatDraw
