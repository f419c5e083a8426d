#pragma once

#include "Utilities/VexaError.h"

#include <QString>

// A tool could not be started at all (missing file, no execute permission, a bad working
// directory). Carries the system's error number and its text unchanged.
class VexaProcessLaunchError : public VexaError {
public:
    VexaProcessLaunchError(const QString& executable, int errorCode)
        : executable_(executable), errorCode_(errorCode)
    {
    }

    QString executable() const { return executable_; }
    // The errno value the system reported.
    int errorCode() const { return errorCode_; }
    QString localizedDescription() const override;

private:
    QString executable_;
    int errorCode_;
};
