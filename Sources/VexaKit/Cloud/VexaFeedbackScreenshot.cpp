/*
 * Words the byte count of a screenshot through the shared formatter.
 */
#include "VexaFeedbackScreenshot.h"

#include "Utilities/VexaByteFormatter.h"

QString VexaFeedbackScreenshot::formattedSize() const
{
    return VexaByteFormatter::format(data.size());
}
