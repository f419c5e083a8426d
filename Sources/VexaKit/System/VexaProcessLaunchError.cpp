/*
 * Words a failed launch from the executable's name and the system's text for the errno value.
 */
#include "VexaProcessLaunchError.h"

#include <system_error>

QString VexaProcessLaunchError::localizedDescription() const
{
    return QStringLiteral("Could not launch '%1': %2")
        .arg(executable_, QString::fromStdString(std::generic_category().message(errorCode_)));
}
