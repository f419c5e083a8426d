/*
 * Implements three-part versions: reading them from text or JSON, stepping them, and checking that
 * a change from one to another is the single step that was asked for. Text goes through parsing(),
 * which returns none on bad input, and parse() turns that into an exception. validateTransition()
 * relies on the ordering of versions and on bumped() for the one permitted target, and reports a
 * refusal through the VexaSemVerError factories.
 */
#include "VexaVersionPolicy.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {

// The pattern comes first because toLongLong alone also accepts surrounding blanks. "+7" and "007"
// both give 7; "-3" fails the sign test, and a number beyond 64 bits fails the conversion.
std::optional<qint64> parseComponent(const QString& piece)
{
    // Digits with at most one sign in front, as a plain integer reader takes them.
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]+$"));
    if (!shape.match(piece).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Accepts a JSON number only, not a string of digits, and only without a fraction: 2.0 gives 2,
// 2.5 gives none. The bound just below 2^63 keeps the cast in range.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

// Inside the parentheses the names mean the parameters, not the fields of the same name.
VexaSemVer::VexaSemVer(qint64 major, qint64 minor, qint64 patch)
    : major(std::max<qint64>(major, 0)), minor(std::max<qint64>(minor, 0)),
      patch(std::max<qint64>(patch, 0))
{
}

std::optional<VexaSemVer> VexaSemVer::parsing(const QString& text)
{
    QString s = text.trimmed();
    // Only one prefix letter goes. In "vv1.2.3" the first piece is still "v1", which
    // parseComponent refuses.
    if (s.startsWith(QLatin1Char('v')) || s.startsWith(QLatin1Char('V')))
        s.remove(0, 1);
    // Empty pieces must be kept: if they were skipped, "1..2.3" would shrink to three pieces and
    // pass.
    const QStringList pieces = s.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    const auto major = parseComponent(pieces[0]);
    const auto minor = parseComponent(pieces[1]);
    const auto patch = parseComponent(pieces[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    return VexaSemVer(*major, *minor, *patch);
}

VexaSemVer VexaSemVer::parse(const QString& text)
{
    if (const auto version = parsing(text))
        return *version;
    throw VexaSemVerError::invalidFormat(text);
}

QString VexaSemVer::description() const
{
    return QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.') +
           QString::number(patch);
}

VexaSemVer VexaSemVer::bumped(VexaVersionBumpKind kind) const
{
    VexaSemVer next = *this;
    // From 1.4.7, patch gives 1.4.8, minor 1.5.0 and major 2.0.0.
    switch (kind) {
    case VexaVersionBumpKind::build:
        break;
    case VexaVersionBumpKind::patch:
        next.patch += 1;
        break;
    case VexaVersionBumpKind::minor:
        next.minor += 1;
        next.patch = 0;
        break;
    case VexaVersionBumpKind::major:
        next.major += 1;
        next.minor = 0;
        next.patch = 0;
        break;
    }
    return next;
}

void VexaSemVer::validateTransition(const VexaSemVer& from, const VexaSemVer& to,
                                    VexaVersionBumpKind kind)
{
    // The order of the tests decides which error is thrown: a downgrade first, then the exact
    // match, then a jump, then a mismatch. From 1.4.7, asking for minor, 1.4.6 is a downgrade,
    // 1.5.0 passes, 1.6.0 is a jump and 1.4.8 is a mismatch.
    if (to < from)
        throw VexaSemVerError::downgradeNotAllowed(from.description(), to.description());
    // For build, bumped() returns `from` itself, so only an unchanged version passes.
    if (to == from.bumped(kind))
        return;
    // Differences as wide integers: a jump test must not overflow on extreme components.
    const auto gap = [](qint64 a, qint64 b) { return static_cast<__int128>(b) - a; };
    // A lower component counts only while the ones above it are equal. 1.4.7 to 2.3.0 is therefore
    // no jump, since major moves by one, but it ends as a mismatch because the step would be
    // 2.0.0.
    const bool multiStep =
        gap(from.major, to.major) >= 2 ||
        (from.major == to.major && gap(from.minor, to.minor) >= 2) ||
        (from.major == to.major && from.minor == to.minor && gap(from.patch, to.patch) >= 2);
    if (multiStep)
        throw VexaSemVerError::multiStepJumpBlocked(from.description(), to.description());
    throw VexaSemVerError::unexpectedBumpKind(kind, from.description(), to.description());
}

QJsonObject VexaSemVer::toJson() const
{
    return QJsonObject{{QStringLiteral("major"), major},
                       {QStringLiteral("minor"), minor},
                       {QStringLiteral("patch"), patch}};
}

std::optional<VexaSemVer> VexaSemVer::fromJson(const QJsonObject& object)
{
    const auto major = jsonInteger(object.value(QStringLiteral("major")));
    const auto minor = jsonInteger(object.value(QStringLiteral("minor")));
    const auto patch = jsonInteger(object.value(QStringLiteral("patch")));
    if (!major || !minor || !patch)
        return std::nullopt;
    VexaSemVer version; // as written: no clamping
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

size_t qHash(const VexaSemVer& version, size_t seed) noexcept
{
    // Hashes the same three fields that equality compares, so equal versions get equal hashes.
    return qHashMulti(seed, version.major, version.minor, version.patch);
}

// The constructor is private, so errors are made through these factories, each filling only the
// fields its kind uses; the others keep their defaults.
VexaSemVerError VexaSemVerError::invalidFormat(const QString& text)
{
    VexaSemVerError e(Kind::invalidFormat);
    e.text_ = text;
    return e;
}

VexaSemVerError VexaSemVerError::downgradeNotAllowed(const QString& from, const QString& to)
{
    VexaSemVerError e(Kind::downgradeNotAllowed);
    e.from_ = from;
    e.to_ = to;
    return e;
}

VexaSemVerError VexaSemVerError::multiStepJumpBlocked(const QString& from, const QString& to)
{
    VexaSemVerError e(Kind::multiStepJumpBlocked);
    e.from_ = from;
    e.to_ = to;
    return e;
}

VexaSemVerError VexaSemVerError::unexpectedBumpKind(VexaVersionBumpKind expected,
                                                    const QString& from, const QString& to)
{
    VexaSemVerError e(Kind::unexpectedBumpKind);
    e.expected_ = expected;
    e.from_ = from;
    e.to_ = to;
    return e;
}

QString VexaSemVerError::errorDescription() const
{
    switch (kind_) {
    case Kind::invalidFormat:
        return QStringLiteral("Invalid SemVer 2.0.0 string: '%1' (expected MAJOR.MINOR.PATCH).")
            .arg(text_);
    case Kind::downgradeNotAllowed:
        // Passing both values in one arg() call replaces them in a single pass, so a "%2" inside
        // the first one would not be expanded.
        return QStringLiteral("Version downgrade blocked: %1 -> %2.").arg(from_, to_);
    case Kind::multiStepJumpBlocked:
        return QStringLiteral("Multi-step version jump blocked by CorvantOn policy: %1 -> %2. "
                              "Only +1 increments are permitted.")
            .arg(from_, to_);
    case Kind::unexpectedBumpKind:
        return QStringLiteral("Transition %1 -> %2 does not match requested '%3' bump.")
            .arg(from_, to_, rawValue(expected_));
    }
    // Reached only if kind_ holds none of the enumerators.
    return {};
}
