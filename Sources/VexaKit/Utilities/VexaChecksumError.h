#pragma once

#include "Utilities/VexaError.h"

#include <QString>

// A file could not be opened, read or positioned while computing a checksum. Carries the
// system's error number and its text.
class VexaChecksumError : public VexaError {
public:
    VexaChecksumError(const QString& path, int errorCode) : path_(path), errorCode_(errorCode) {}

    QString path() const { return path_; }
    // The errno value the system reported.
    int errorCode() const { return errorCode_; }
    QString localizedDescription() const override;

private:
    QString path_;
    int errorCode_;
};
