/*
 * Converts a hot-key descriptor to and from a JSON object. A missing, non-numeric, negative,
 * fractional or too large number in either key fails the whole read, so no half-filled descriptor
 * comes back.
 */
#include "VexaHotkeyDescriptor.h"

#include <QJsonValue>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::optional<quint32> unsigned32(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Tested before the cast, because converting an out-of-range double to quint32 is undefined.
    if (number < 0 || number > 4294967295.0 || std::floor(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QJsonObject VexaHotkeyDescriptor::toJson() const
{
    return QJsonObject{{u"keyCode"_s, qint64(keyCode)},
                       {u"carbonModifiers"_s, qint64(carbonModifiers)}};
}

std::optional<VexaHotkeyDescriptor> VexaHotkeyDescriptor::fromJson(const QJsonObject& object)
{
    const auto keyCode = unsigned32(object.value(u"keyCode"_s));
    const auto modifiers = unsigned32(object.value(u"carbonModifiers"_s));
    if (!keyCode || !modifiers)
        return std::nullopt;
    return VexaHotkeyDescriptor{*keyCode, *modifiers};
}
