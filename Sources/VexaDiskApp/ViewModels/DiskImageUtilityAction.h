#pragma once

#include "Utilities/VexaEnum.h"

// The utilities the vaults workspace runs on an existing image; the raw value is the action text
// the screen passes and the log shows.
enum class DiskImageUtilityAction { mount, verify, compact, compress };

template <> struct VexaEnumTraits<DiskImageUtilityAction> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskImageUtilityAction::mount, u"mount"},
        VexaEnumEntry{DiskImageUtilityAction::verify, u"verify"},
        VexaEnumEntry{DiskImageUtilityAction::compact, u"compact"},
        VexaEnumEntry{DiskImageUtilityAction::compress, u"compress"},
    };
};
