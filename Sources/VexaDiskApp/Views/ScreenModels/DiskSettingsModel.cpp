/*
 * Fills the settings sheet's texts for the current language and hands a picked language on.
 */
#include "Views/ScreenModels/DiskSettingsModel.h"

#include "Views/Presenters/DiskSettingsPresenter.h"
#include "Views/ScreenModels/DiskLanguageChoice.h"

#include "ViewModels/DiskStudioViewModel.h"

#include <QGuiApplication>

DiskSettingsModel::DiskSettingsModel(QObject* parent) : DiskScreenModel(parent)
{
    // Called here because rebuild() is pure virtual while the base is constructed; without a view
    // model yet, the texts come out in English.
    rebuild();
}

void DiskSettingsModel::observe(DiskStudioViewModel&)
{
    // Only the language, which every screen model follows.
}

void DiskSettingsModel::rebuild()
{
    QVariantMap texts = DiskSettingsPresenter::texts(language());
    texts.insert(
        QStringLiteral("hideTaskbarIconNote"),
        DiskSettingsPresenter::hideTaskbarIconNote(QGuiApplication::platformName(), language()));
    setTexts(texts);
}

void DiskSettingsModel::chooseLanguage(const QString& code)
{
    if (DiskStudioViewModel* vm = viewModel())
        DiskLanguageChoice::apply(*vm, code);
}
