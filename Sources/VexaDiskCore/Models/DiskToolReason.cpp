/*
 * Sorts the disk tool's standard error into progress, coded reason lines and free words, and
 * builds English or Turkish text from the codes through the form table. Lines pass through
 * DiskToolErrorLines::take in order, which tries each one with DiskToolReason::readLine until the
 * first line that is neither progress nor reason; after that, lines are only collected. Once the
 * last line is in, reason(), words() and lastLine() apply the same test to it, so a line used as
 * the sentence is never also counted as a form.
 */
#include "Models/DiskToolReason.h"

#include "DiskToolReasons.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaPathBytes.h"

#include <algorithm>

namespace {

// Null for a code the table lacks; callers must skip such a part or make sure of isKnown() first.
const vexa::reasons::Form* formOf(const DiskToolReason::Part& part)
{
    return vexa::reasons::find(part.code.toStdString());
}

// The words of `parts` in the wording `of` gives for each form.
template <class Wording> QString words(const QList<DiskToolReason::Part>& parts, Wording&& of)
{
    QString out;
    // A part without a form adds nothing, so the text can be partial or empty when isKnown() is
    // false.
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
    return DiskToolErrorLines::of(standardError).reason();
}

bool DiskToolReason::isKnown() const
{
    // The empty check is needed because all_of holds for an empty list.
    return !parts_.isEmpty() &&
           std::all_of(parts_.begin(), parts_.end(), [](const Part& part) { return formOf(part); });
}

const DiskToolReason::Part* DiskToolReason::find(const char* code) const
{
    const auto found = std::find_if(parts_.begin(), parts_.end(), [code](const Part& part) {
        return part.code == QLatin1String(code);
    });
    // Points into parts_, so it is valid only while this reason lives and is not assigned to.
    return found == parts_.end() ? nullptr : &*found;
}

bool DiskToolReason::isBusy() const
{
    // isKnown() has to come first: it guarantees that formOf() is not null where the lambda
    // dereferences it.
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

DiskToolReason DiskToolReason::naming(const QString& identifier, const QString& name) const
{
    // Works on a copy and swaps whole arguments only: with identifier "sdb", the argument "sdb"
    // changes but "/dev/sdb1" stays. An empty identifier would match every empty argument, hence
    // the check.
    QList<Part> parts = parts_;
    if (!identifier.isEmpty())
        for (Part& part : parts)
            for (QString& argument : part.arguments)
                if (argument == identifier)
                    argument = name;
    return DiskToolReason(std::move(parts));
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

DiskToolErrorLines::Kind DiskToolErrorLines::take(QByteArrayView line)
{
    // Cleared on every line, so it stays true only if the very last line was a reason.
    lastWasReason_ = false;
    if (!inWords_) {
        // The raw bytes are kept for reason lines too, since the last of them may turn out to be
        // the sentence.
        lastLine_ = line.toByteArray();
        if (line.startsWith("progress: "))
            return Kind::progress;
        if (std::optional<DiskToolReason::Part> part = DiskToolReason::readLine(line)) {
            parts_.append(std::move(*part));
            lastWasReason_ = true;
            return Kind::reason;
        }
        inWords_ = true;
    }
    words_.append(line.toByteArray());
    return Kind::words;
}

DiskToolErrorLines DiskToolErrorLines::of(QByteArrayView standardError)
{
    DiskToolErrorLines lines;
    while (!standardError.isEmpty()) {
        qsizetype end = standardError.indexOf('\n');
        end = end < 0 ? standardError.size() : end;
        lines.take(standardError.first(end));
        // A last line without a line break has end equal to the size, so end + 1 would slice out
        // of range. "a\nb" and "a\nb\n" both give two lines.
        standardError = standardError.sliced(std::min(end + 1, standardError.size()));
    }
    return lines;
}

DiskToolReason DiskToolErrorLines::reason() const
{
    // With two reason lines and nothing after them, the first is the form and the second is the
    // sentence.
    return DiskToolReason(endsOnReasonLine() ? parts_.first(parts_.size() - 1) : parts_);
}

QByteArray DiskToolErrorLines::lastLine() const
{
    if (endsOnReasonLine())
        return lastLine_;
    return words_.isEmpty() ? QByteArray() : words_.constLast();
}

QString DiskToolErrorLines::words() const
{
    QByteArrayList lines = endsOnReasonLine() ? QByteArrayList{lastLine_} : words_;
    if (lines.isEmpty())
        return {};
    const std::string sentence =
        vexa::mounts::unescape(std::string_view(lines[0].constData(), size_t(lines[0].size())));
    lines[0] = QByteArray::fromStdString(sentence);
    const QByteArray all = lines.join('\n');
    return detail::decodeUtf8Losslessly(all.constData(), all.size());
}
