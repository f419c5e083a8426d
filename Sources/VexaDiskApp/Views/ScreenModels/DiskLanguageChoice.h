#pragma once

#include <QString>

class DiskStudioViewModel;

// A language picked in the sidebar's language menu or the settings sheet's picker: the view
// model's language becomes it (every text of the app follows), then the kit's current language
// is set to it (stored unless the picker holds storing back, its pack loaded, the change
// announced). A language without a language pack is told in a warning toast (the interface stays in
// English until one is installed). An unknown code changes nothing.
namespace DiskLanguageChoice {

void apply(DiskStudioViewModel& viewModel, const QString& code);

} // namespace DiskLanguageChoice
