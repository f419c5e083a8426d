#pragma once

#include "Views/ScreenModels/DiskScreenModel.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

// The settings sheet's texts and its language choice. The four settings toggles bind to the
// view model's settings properties directly; launch at login is DiskSettingsUIState's.
class DiskSettingsModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DiskSettingsModel(QObject* parent = nullptr);

    // The picker's choice (see DiskLanguageChoice).
    Q_INVOKABLE void chooseLanguage(const QString& code);

protected:
    void observe(DiskStudioViewModel& viewModel) override;
    void rebuild() override;
};
