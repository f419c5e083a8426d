/*
 * Words the error from the path and the system's text, both filled in by one arg() call, so a "%2"
 * inside the path stays as it is.
 */
#include "VexaChecksumError.h"

#include <system_error>

QString VexaChecksumError::localizedDescription() const
{
    return QStringLiteral("Could not read '%1': %2")
        .arg(path_, QString::fromStdString(std::generic_category().message(code())));
}
