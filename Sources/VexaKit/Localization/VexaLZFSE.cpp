#include "VexaLZFSE.h"

namespace VexaLZFSE {

std::optional<QByteArray> decompress(const QByteArray& input, qint64 maxOutputBytes, QString* error)
{
    Q_UNUSED(input);
    Q_UNUSED(maxOutputBytes);
    if (error)
        *error = QStringLiteral("not supported yet");
    return std::nullopt;
}

} // namespace VexaLZFSE
