#include "VexaProcessResult.h"

#include "Utilities/VexaPathBytes.h"

QString VexaProcessResult::stdoutString() const
{
    return detail::decodeUtf8Losslessly(stdout.constData(), stdout.size());
}

QString VexaProcessResult::stderrString() const
{
    return detail::decodeUtf8Losslessly(stderr.constData(), stderr.size());
}
