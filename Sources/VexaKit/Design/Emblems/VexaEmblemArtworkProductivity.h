#pragma once

#include "VexaAppIdentity.h"
#include "VexaEmblemTone.h"

class QPainter;

// Emblems of the productivity apps (cases 0-30).
namespace VexaEmblemArtworkProductivity {

// Draws the emblem of an app of this group and answers true; answers false and draws nothing
// for an app of another group.
bool draw(VexaAppIdentity app, QPainter& p, const VexaEmblemTone& tone);

} // namespace VexaEmblemArtworkProductivity
