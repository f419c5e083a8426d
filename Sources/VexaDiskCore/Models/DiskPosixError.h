#pragma once

#include "Utilities/VexaError.h"

// A failed system call, carrying its errno code.
class DiskPosixError : public VexaError {
public:
    explicit DiskPosixError(int code) : code_(code) {}
    int code() const { return code_; }
    QString localizedDescription() const override;

private:
    int code_;
};
