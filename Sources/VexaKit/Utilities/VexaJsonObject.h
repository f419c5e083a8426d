#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace detail {

// The top-level object of a JSON text; none when it is not valid JSON or not an object.
std::optional<QJsonObject> parseJsonObject(const QByteArray& bytes);

} // namespace detail
