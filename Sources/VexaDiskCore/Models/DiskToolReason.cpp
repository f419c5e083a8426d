#include "Models/DiskToolReason.h"

#include "DiskToolReasons.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaPathBytes.h"

#include <algorithm>

namespace {

const vexa::reasons::Form* formOf(const DiskToolReason::Part& part)
{
    return vexa::reasons::find(part.code.toStdString());
}

// The words of `parts` in the wording `of` gives for each form.
template <class Wording> QString words(const QList<DiskToolReason::Part>& parts, Wording&& of)
{
    QString out;
    for (const DiskToolReason::Part& part : parts)
        if (const vexa::reasons::Form* form = formOf(part))
            out += vexa::reasons::fill<QString>(
                of(*form), part.arguments, [](QString& to, std::string_view from) {
                    to += QString::fromUtf8(from.data(), qsizetype(from.size()));
                });
    return out;
}

} // namespace

std::optional<DiskToolReason::Part> DiskToolReason::readLine(QByteArrayView line)
{
    vexa::reasons::Part read;
    if (!vexa::reasons::readLine(std::string_view(line.data(), size_t(line.size())), read))
        return std::nullopt;
    Part part{QString::fromStdString(read.code), {}};
    for (const std::string& argument : read.arguments)
        part.arguments.append(
            detail::decodeUtf8Losslessly(argument.data(), qsizetype(argument.size())));
    return part;
}

DiskToolReason DiskToolReason::read(QByteArrayView standardError)
{
    QList<Part> parts;
    while (!standardError.isEmpty()) {
        qsizetype end = standardError.indexOf('\n');
        end = end < 0 ? standardError.size() : end;
        if (std::optional<Part> part = readLine(standardError.first(end)))
            parts.append(std::move(*part));
        standardError = standardError.sliced(std::min(end + 1, standardError.size()));
    }
    return DiskToolReason(std::move(parts));
}

bool DiskToolReason::isKnown() const
{
    return !parts_.isEmpty() &&
           std::all_of(parts_.begin(), parts_.end(), [](const Part& part) { return formOf(part); });
}

const DiskToolReason::Part* DiskToolReason::find(const char* code) const
{
    const auto found = std::find_if(parts_.begin(), parts_.end(), [code](const Part& part) {
        return part.code == QLatin1String(code);
    });
    return found == parts_.end() ? nullptr : &*found;
}

bool DiskToolReason::isBusy() const
{
    return isKnown() && std::any_of(parts_.begin(), parts_.end(), [](const Part& part) {
               return formOf(part)->kind == vexa::reasons::Kind::busy;
           });
}

bool DiskToolReason::isStopAccount() const
{
    return isKnown() && std::any_of(parts_.begin(), parts_.end(), [](const Part& part) {
               return formOf(part)->kind == vexa::reasons::Kind::stopped;
           });
}

QString DiskToolReason::english() const
{
    return words(parts_, [](const vexa::reasons::Form& form) { return form.english; });
}

QString DiskToolReason::turkish() const
{
    return words(parts_, [](const vexa::reasons::Form& form) { return form.turkish; });
}

QString DiskToolReason::text() const
{
    return vexaText(english(), turkish());
}
