#include "Views/ScreenModels/DiskLanguageChoice.h"

#include "Design/Language/VexaLanguageControls.h"
#include "Localization/VexaLanguage.h"
#include "ViewModels/DiskStudioViewModel.h"

void DiskLanguageChoice::apply(DiskStudioViewModel& viewModel, const QString& code)
{
    const std::optional<VexaLanguage> language = VexaLanguageInfo::fromRawValue(code);
    if (!language)
        return;
    viewModel.setLanguage(*language);
    VexaLanguageInfo::setCurrent(*language);
    // A language without a pack changes no word: say so as a warning, not as a done change.
    const QString note = VexaLanguageControls::missingPackNote(*language, *language);
    if (!note.isEmpty())
        viewModel.showToast(note, true);
}
