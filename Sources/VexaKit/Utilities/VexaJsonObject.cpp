/*
 * Parses with QJsonDocument and takes only an error-free result whose root is an object, so the
 * valid text "[1]" gives nothing.
 */
#include "VexaJsonObject.h"

#include <QJsonDocument>
#include <QJsonParseError>

std::optional<QJsonObject> detail::parseJsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}
