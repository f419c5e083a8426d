#include "VexaError.h"

const char* VexaError::what() const noexcept
{
    try {
        whatCache_ = localizedDescription().toUtf8();
    } catch (...) {
        whatCache_ = QByteArrayLiteral("VexaError");
    }
    return whatCache_.constData();
}
