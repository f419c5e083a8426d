#pragma once

#include "VexaShownTextRule.h"

#include <QByteArray>
#include <QString>

// `text` as it may be shown to people (the rule: VexaShownTextRule.h). A byte that was no UTF-8,
// carried as the lone surrogate U+DC00 + byte (decodeUtf8Losslessly), reads as \xNN.
QString vexaShownText(const QString& text);

namespace detail {
// The bytes a text read by decodeUtf8Losslessly came from: a lone surrogate U+DC80 to U+DCFF is
// the byte it stands for; any other lone surrogate goes as its three bytes, which are no UTF-8.
QByteArray encodeUtf8Losslessly(const QString& text);
} // namespace detail
