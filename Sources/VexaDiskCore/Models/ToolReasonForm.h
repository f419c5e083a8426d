#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <vector>

// One fixed form in which the image tool words a reason, with
// its Turkish wording: "%1", "%2"... stand for what the form's groups hold (device nodes, paths,
// names, the system's words for an error), which stay as they are.
struct ToolReasonForm {
    // Matched against the whole reason; a path may hold a line break.
    ToolReasonForm(const QString& pattern, QString turkish);

    QRegularExpression pattern;
    QString turkish;
};

// `reason` in Turkish when it is one of `forms` (the first that matches); nothing when it is
// none of them.
std::optional<QString> toolReasonInTurkish(const QString& reason,
                                           const std::vector<ToolReasonForm>& forms);
