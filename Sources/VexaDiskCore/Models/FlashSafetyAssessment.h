#pragma once

#include "Localization/VexaLanguage.h"

#include <QStringList>

// The verdict on a flash target: the blocking reasons in English and Turkish, in rule order.
struct FlashSafetyAssessment {
    bool isSafeToFlash = true;
    QStringList blockingReasonsEN;
    QStringList blockingReasonsTR;

    QStringList localizedReasons(VexaLanguage language) const
    {
        return language == VexaLanguage::tr ? blockingReasonsTR : blockingReasonsEN;
    }

    friend bool operator==(const FlashSafetyAssessment&, const FlashSafetyAssessment&) = default;
};
