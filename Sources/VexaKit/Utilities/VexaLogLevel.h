#pragma once

#include "Utilities/VexaEnum.h"

#include <QString>

// Severity of a log line, ordered: debug < info < warn < error.
enum class VexaLogLevel { debug, info, warn, error };

template <> struct VexaEnumTraits<VexaLogLevel> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaLogLevel::debug, u"debug"},
        VexaEnumEntry{VexaLogLevel::info, u"info"},
        VexaEnumEntry{VexaLogLevel::warn, u"warn"},
        VexaEnumEntry{VexaLogLevel::error, u"error"},
    };
};

// The raw value in upper case: DEBUG, INFO, WARN, ERROR.
inline QString label(VexaLogLevel level)
{
    return rawValue(level).toUpper();
}
