#pragma once

#include "VexaAppIdentity.h"
#include "VexaEmblemTone.h"

class QPainter;

// Emblems of the system and network apps (cases 49-81).
namespace VexaEmblemArtworkSystemNet {

// Draws the emblem of an app of this group and answers true; answers false and draws nothing
// for an app of another group.
bool draw(VexaAppIdentity app, QPainter& p, const VexaEmblemTone& tone);

// This app's own emblem: a drive body with an eject triangle, a bar under it, a label bar and
// an activity dot.
void drawVexaDisk(QPainter& p, const VexaEmblemTone& tone);

} // namespace VexaEmblemArtworkSystemNet
