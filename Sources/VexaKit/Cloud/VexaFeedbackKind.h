#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaEnum.h"

#include <QString>

// What a piece of feedback is about. The raw value is also the kind's id and the "type" the
// feedback site receives.
enum class VexaFeedbackKind { bug, feature, newApp, general };

template <> struct VexaEnumTraits<VexaFeedbackKind> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaFeedbackKind::bug, u"bug"},
        VexaEnumEntry{VexaFeedbackKind::feature, u"feature"},
        VexaEnumEntry{VexaFeedbackKind::newApp, u"new_app"},
        VexaEnumEntry{VexaFeedbackKind::general, u"general"},
    };
};

namespace VexaFeedbackKinds {

// The symbol name shown beside the kind ("ladybug.fill" for a bug report...).
QString symbolName(VexaFeedbackKind kind);
// "Bug Report" / "Hata Bildirimi" and so on, in `language`.
QString title(VexaFeedbackKind kind, VexaLanguage language);

} // namespace VexaFeedbackKinds
