#pragma once

#include "VexaEmblemTone.h"

class QPainter;

// Emblems of the media apps. The renderer calls them from its own switch; the screen
// recorder's emblem is drawn there too, from the shared display frame.
namespace VexaEmblemArtworkMedia {

void drawVexaMusic(QPainter& p, const VexaEmblemTone& tone);
void drawVexaMixer(QPainter& p, const VexaEmblemTone& tone);
void drawVexaPlayer(QPainter& p, const VexaEmblemTone& tone);
void drawVexaPhoto(QPainter& p, const VexaEmblemTone& tone);
void drawVexaVideo(QPainter& p, const VexaEmblemTone& tone);
void drawVexaRadio(QPainter& p, const VexaEmblemTone& tone);
void drawVexaPodcast(QPainter& p, const VexaEmblemTone& tone);
void drawVexaCast(QPainter& p, const VexaEmblemTone& tone);
void drawVexaConvert(QPainter& p, const VexaEmblemTone& tone);
void drawVexaVoice(QPainter& p, const VexaEmblemTone& tone);
void drawVexaPixel(QPainter& p, const VexaEmblemTone& tone);
void drawVexaColor(QPainter& p, const VexaEmblemTone& tone);
void drawVexaFont(QPainter& p, const VexaEmblemTone& tone);
void drawVexaGIF(QPainter& p, const VexaEmblemTone& tone);
void drawVexaCam(QPainter& p, const VexaEmblemTone& tone);
void drawVexaTuner(QPainter& p, const VexaEmblemTone& tone);
void drawVexaSubs(QPainter& p, const VexaEmblemTone& tone);

} // namespace VexaEmblemArtworkMedia
