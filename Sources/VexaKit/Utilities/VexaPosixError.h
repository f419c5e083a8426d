#pragma once

#include "Utilities/VexaError.h"

// A failed system call, carrying the errno value it reported.
class VexaPosixError : public VexaError {
public:
    explicit VexaPosixError(int code) : code_(code) {}

    // The errno value the system reported.
    int code() const { return code_; }
    QString localizedDescription() const override;

private:
    int code_;
};
