#include "VexaProcessResult.h"

QString VexaProcessResult::stdoutString() const
{
    return QString::fromUtf8(stdout);
}

QString VexaProcessResult::stderrString() const
{
    return QString::fromUtf8(stderr);
}
