#pragma once

#include <QRegularExpression>
#include <QString>
#include <optional>
#include <vector>

// One fixed form in which a bundled tool (the disk tool, the image tool) words a reason, with
// its Turkish wording: "%1", "%2"... stand for what the form's groups hold (device nodes, paths,
// names, the system's words for an error), which stay as they are.
struct ToolReasonForm {
    // Matched against the whole reason; a path may hold a line break.
    ToolReasonForm(const QString& pattern, QString turkish, bool busy = false);

    QRegularExpression pattern;
    QString turkish;
    // A form of a volume or disk in use: it counts only when the tool's status says so.
    bool busy = false;
};

// `reason` in Turkish when it is one of `forms` (the first that matches, among those of the
// tool's status `busy`); nothing when it is none of them.
std::optional<QString> toolReasonInTurkish(const QString& reason,
                                           const std::vector<ToolReasonForm>& forms,
                                           bool busy = false);
