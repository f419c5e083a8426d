#pragma once

#include <QJsonObject>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <optional>

// A key combination for a global hot key: a virtual key code and a modifier mask in the classic
// (Carbon) values that stored shortcuts use: command 256, shift 512, option 2048, control 4096.
struct VexaHotkeyDescriptor {
    quint32 keyCode = 0;
    quint32 carbonModifiers = 0;

    static constexpr quint32 cmdShiftFlag = 768;   // command + shift
    static constexpr quint32 cmdOptionFlag = 2304; // command + option

    // JSON object with exactly the keys "keyCode" and "carbonModifiers".
    QJsonObject toJson() const;
    // Both keys are required and must hold whole numbers within 0 ... 2^32-1.
    static std::optional<VexaHotkeyDescriptor> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaHotkeyDescriptor&, const VexaHotkeyDescriptor&) = default;
};

inline size_t qHash(const VexaHotkeyDescriptor& d, size_t seed = 0) noexcept
{
    return qHashMulti(seed, d.keyCode, d.carbonModifiers);
}

template <> struct std::hash<VexaHotkeyDescriptor> {
    size_t operator()(const VexaHotkeyDescriptor& d) const noexcept { return qHash(d); }
};
