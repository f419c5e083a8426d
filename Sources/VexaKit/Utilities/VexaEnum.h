#pragma once

// Enumerations with raw text values. Each enum lists its cases once, in declaration order,
// with their raw texts:
//
//   enum class DiskBusProtocol { usb, sata };
//   template <> struct VexaEnumTraits<DiskBusProtocol> {
//       static constexpr std::array entries{
//           VexaEnumEntry{DiskBusProtocol::usb, u"USB"},
//           VexaEnumEntry{DiskBusProtocol::sata, u"SATA"},
//       };
//   };
//
// and then rawValue(e), fromRawValue<E>(text) and allCases<E>() serve every enum alike.

#include <QList>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

template <typename E>
struct VexaEnumTraits;

template <typename E>
struct VexaEnumEntry {
    E value;
    const char16_t* raw;
};
template <typename E>
VexaEnumEntry(E, const char16_t*) -> VexaEnumEntry<E>;

template <typename E>
concept VexaRawEnum = requires { VexaEnumTraits<E>::entries; };

template <VexaRawEnum E>
QString rawValue(E value)
{
    for (const auto& entry : VexaEnumTraits<E>::entries)
        if (entry.value == value)
            return QStringView(entry.raw).toString();
    return {};
}

// Exact, case-sensitive match of a raw text; nothing for any other text.
template <VexaRawEnum E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto& entry : VexaEnumTraits<E>::entries)
        if (QStringView(entry.raw) == text)
            return entry.value;
    return std::nullopt;
}

template <VexaRawEnum E>
QList<E> allCases()
{
    QList<E> cases;
    cases.reserve(qsizetype(VexaEnumTraits<E>::entries.size()));
    for (const auto& entry : VexaEnumTraits<E>::entries)
        cases.append(entry.value);
    return cases;
}
