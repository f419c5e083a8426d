#pragma once

#include "Utilities/VexaPosixError.h"

#include <QString>

// A file could not be opened, read or positioned while computing a checksum. Carries the
// file's path besides the system's error number, and names both in its text.
class VexaChecksumError : public VexaPosixError {
public:
    VexaChecksumError(const QString& path, int errorCode) : VexaPosixError(errorCode), path_(path)
    {
    }

    QString path() const { return path_; }
    // The errno value the system reported.
    int errorCode() const { return code(); }
    QString localizedDescription() const override;

private:
    QString path_;
};
