/*
 * Turns errors into text, both for callers of the standard what() and for a caught exception_ptr,
 * which describe() rethrows to learn its type.
 */
#include "VexaError.h"

const char* VexaError::what() const noexcept
{
    try {
        // The bytes are kept in the exception because what() returns a bare pointer; the next call
        // replaces them.
        whatCache_ = localizedDescription().toUtf8();
    } catch (...) {
        whatCache_ = QByteArrayLiteral("VexaError");
    }
    return whatCache_.constData();
}

QString VexaError::describe(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const VexaError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}
