#pragma once

#include "VexaPathBytes.h"
#include "VexaShownTextRule.h"

#include <QByteArray>
#include <QString>

// `text` as it may be shown to people (the rule: VexaShownTextRule.h). A byte that was no UTF-8,
// carried as the lone surrogate U+DC00 + byte (decodeUtf8Losslessly), reads as \xNN.
QString vexaShownText(const QString& text);
