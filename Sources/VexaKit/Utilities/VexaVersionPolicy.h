#pragma once

#include "Utilities/VexaEnum.h"
#include "Utilities/VexaError.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <compare>
#include <optional>

// The suite's version model and the rule for changing versions: a new version steps exactly one
// component up by one (only +1 increments are permitted).

enum class VexaVersionBumpKind { build, patch, minor, major };

template <> struct VexaEnumTraits<VexaVersionBumpKind> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaVersionBumpKind::build, u"build"},
        VexaEnumEntry{VexaVersionBumpKind::patch, u"patch"},
        VexaEnumEntry{VexaVersionBumpKind::minor, u"minor"},
        VexaEnumEntry{VexaVersionBumpKind::major, u"major"},
    };
};

// MAJOR.MINOR.PATCH.
struct VexaSemVer {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;

    VexaSemVer() = default;
    // Negative components become 0.
    VexaSemVer(qint64 major, qint64 minor, qint64 patch);

    // Parses "1.2.3", also with blanks around it and one leading "v" or "V"; each component a
    // decimal integer (an optional sign, leading zeros allowed) of at least 0. None otherwise:
    // "1.2", "1.2.3.4", "1..3", "1.2.-3", "1.2.3-beta", "v 1.2.3".
    static std::optional<VexaSemVer> parsing(const QString& text);
    // The same, but throws VexaSemVerError::invalidFormat with the caller's text.
    static VexaSemVer parse(const QString& text);

    // "1.2.3".
    QString description() const;
    // The next version for a kind: build keeps it, patch/minor/major step that component up
    // by one and reset the ones after it.
    VexaSemVer bumped(VexaVersionBumpKind kind) const;

    // Succeeds when `to` is exactly the one step from `from` that `kind` allows; otherwise
    // throws the VexaSemVerError that names what is wrong.
    static void validateTransition(const VexaSemVer& from, const VexaSemVer& to,
                                   VexaVersionBumpKind kind);

    // {"major":…, "minor":…, "patch":…}; decoding needs all three integers and keeps them as
    // written (also negative ones).
    QJsonObject toJson() const;
    static std::optional<VexaSemVer> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaSemVer&, const VexaSemVer&) = default;
    friend auto operator<=>(const VexaSemVer&, const VexaSemVer&) = default;
};

size_t qHash(const VexaSemVer& version, size_t seed = 0) noexcept;

// Errors of the version model; their texts are English only.
class VexaSemVerError : public VexaError {
public:
    enum class Kind {
        invalidFormat,
        downgradeNotAllowed,
        multiStepJumpBlocked,
        unexpectedBumpKind
    };

    static VexaSemVerError invalidFormat(const QString& text);
    static VexaSemVerError downgradeNotAllowed(const QString& from, const QString& to);
    static VexaSemVerError multiStepJumpBlocked(const QString& from, const QString& to);
    static VexaSemVerError unexpectedBumpKind(VexaVersionBumpKind expected, const QString& from,
                                              const QString& to);

    Kind kind() const { return kind_; }
    QString text() const { return text_; } // invalidFormat
    QString from() const { return from_; }
    QString to() const { return to_; }
    VexaVersionBumpKind expected() const { return expected_; } // unexpectedBumpKind

    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }

    friend bool operator==(const VexaSemVerError& a, const VexaSemVerError& b)
    {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.from_ == b.from_ && a.to_ == b.to_ &&
               a.expected_ == b.expected_;
    }

private:
    explicit VexaSemVerError(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString text_;
    QString from_;
    QString to_;
    VexaVersionBumpKind expected_ = VexaVersionBumpKind::patch;
};
