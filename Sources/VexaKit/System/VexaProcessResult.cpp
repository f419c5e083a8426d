/*
 * Turns a run's captured bytes into text on request, leaving the stored bytes unchanged.
 */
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

// Meant for a non-zero signal; the value is not checked here.
QString VexaProcessResult::endedBySignal(const QString& name) const
{
    return QStringLiteral("%1 was ended by signal %2").arg(name).arg(signal);
}
