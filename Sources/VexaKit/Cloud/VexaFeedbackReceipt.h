#pragma once

#include <QString>
#include <QtGlobal>

// What the feedback site answered to an accepted upload.
struct VexaFeedbackReceipt {
    QString referenceCode;
    qint64 attachmentsCount = 0;
    QString message;

    friend bool operator==(const VexaFeedbackReceipt&, const VexaFeedbackReceipt&) = default;
};
