/*
 * Translates a tool's reason by trying regular expressions in list order and filling the first
 * match's captured texts into its Turkish wording.
 */
#include "Models/ToolReasonForm.h"

// The added anchors bind to the outermost alternatives, so a pattern with a top-level "|" must
// group it itself.
ToolReasonForm::ToolReasonForm(const QString& pattern, QString turkish)
    : pattern(QLatin1Char('^') + pattern + QLatin1Char('$'),
              QRegularExpression::DotMatchesEverythingOption),
      turkish(std::move(turkish))
{
}

std::optional<QString> toolReasonInTurkish(const QString& reason,
                                           const std::vector<ToolReasonForm>& forms)
{
    for (const ToolReasonForm& form : forms) {
        const QRegularExpressionMatch match = form.pattern.match(reason);
        if (!match.hasMatch())
            continue;
        // One pass over the wording: a held text that reads "%2" stays as it is.
        QString turkish;
        for (qsizetype i = 0; i < form.turkish.size(); ++i) {
            const QChar c = form.turkish.at(i);
            if (c == QLatin1Char('%') && i + 1 < form.turkish.size() &&
                form.turkish.at(i + 1).isDigit()) {
                // Advancing i here skips the digit. Only one digit is read: "%12" gives group 1,
                // then "2".
                turkish += match.captured(form.turkish.at(++i).digitValue());
                continue;
            }
            turkish += c;
        }
        return turkish;
    }
    return std::nullopt;
}
