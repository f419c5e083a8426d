/*
 * Words a system error from its number and the C library's untranslated description.
 */
#include "VexaPosixError.h"

#include <cstring>

QString VexaPosixError::localizedDescription() const
{
    // Returns null for a number it does not know, hence the fallback text below.
    const char* text = ::strerrordesc_np(code_);
    return QStringLiteral("The operation could not be completed. (POSIX error %1: %2)")
        .arg(code_)
        .arg(text ? QString::fromUtf8(text) : QStringLiteral("Unknown error"));
}
