#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Decoder for LZFSE streams: a sequence of blocks (uncompressed, LZVN, LZFSE with plain or
// packed frequency tables) closed by an end-of-stream block.
namespace VexaLZFSE {

// Output limit when the caller gives none (language packs are far smaller).
inline constexpr qint64 kDefaultMaxOutputBytes = 64 * 1024 * 1024;

// The decoded bytes, or none when the stream is malformed, truncated, or would decode to more
// than `maxOutputBytes` (checked before anything is allocated). `error` gets the reason.
std::optional<QByteArray> decompress(const QByteArray& input,
                                     qint64 maxOutputBytes = kDefaultMaxOutputBytes,
                                     QString* error = nullptr);

} // namespace VexaLZFSE
