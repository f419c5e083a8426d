#include "Views/ScreenModels/DiskLanguageChoice.h"

#include "Localization/VexaLanguage.h"
#include "ViewModels/DiskStudioViewModel.h"

void DiskLanguageChoice::apply(DiskStudioViewModel& viewModel, const QString& code)
{
    const std::optional<VexaLanguage> language = VexaLanguageInfo::fromRawValue(code);
    if (!language)
        return;
    viewModel.setLanguage(*language);
    VexaLanguageInfo::setCurrent(*language);
}
