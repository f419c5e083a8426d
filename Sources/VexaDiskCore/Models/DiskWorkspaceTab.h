#pragma once

#include "Utilities/VexaEnum.h"

#include <QString>

// The studio window's workspaces, in sidebar order. The raw value is the case name and is the
// tab's id.
enum class DiskWorkspaceTab { drives, locks, flasher, benchmark, vaults };

template <> struct VexaEnumTraits<DiskWorkspaceTab> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskWorkspaceTab::drives, u"drives"},
        VexaEnumEntry{DiskWorkspaceTab::locks, u"locks"},
        VexaEnumEntry{DiskWorkspaceTab::flasher, u"flasher"},
        VexaEnumEntry{DiskWorkspaceTab::benchmark, u"benchmark"},
        VexaEnumEntry{DiskWorkspaceTab::vaults, u"vaults"},
    };
};

// The identity of a tab in lists.
inline QString diskWorkspaceTabId(DiskWorkspaceTab tab)
{
    return rawValue(tab);
}

inline size_t qHash(DiskWorkspaceTab value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
