#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

// One image attached to a feedback upload.
struct VexaFeedbackScreenshot {
    QUuid id;
    QString filename;
    QString mimeType;
    QByteArray data;

    VexaFeedbackScreenshot() = default;
    VexaFeedbackScreenshot(const QUuid& id, const QString& filename, const QString& mimeType,
                           const QByteArray& data)
        : id(id), filename(filename), mimeType(mimeType), data(data)
    {
    }

    // The size of `data` in decimal units ("812 B", "1.5 MB").
    QString formattedSize() const;

    friend bool operator==(const VexaFeedbackScreenshot&, const VexaFeedbackScreenshot&) = default;
};
