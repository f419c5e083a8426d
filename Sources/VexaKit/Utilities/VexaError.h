#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error the kit and the disk core throw. The description is worded in the
// current interface language at the moment it is read.
class VexaError : public std::exception {
public:
    ~VexaError() override = default;
    virtual QString localizedDescription() const = 0;
    const char* what() const noexcept override;

private:
    mutable QByteArray whatCache_;
};
