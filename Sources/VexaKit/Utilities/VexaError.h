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

    // The text of any caught failure: a VexaError's description in the current language, another
    // exception's what() (UTF-8); empty for no failure or one that is no std::exception.
    static QString describe(std::exception_ptr error);

private:
    mutable QByteArray whatCache_;
};
