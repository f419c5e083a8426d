#pragma once

#include "Views/ScreenModels/DiskScreenModel.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The studio's sidebar: the five workspace buttons and the live summary (see
// DiskSidebarPresenter for the records), and its two actions.
class DiskSidebarModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariantList navItems READ navItems NOTIFY navItemsChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList summaryRows READ summaryRows NOTIFY summaryChanged)

public:
    explicit DiskSidebarModel(QObject* parent = nullptr);

    QVariantList navItems() const { return navItems_; }
    QString summaryTitle() const { return summaryTitle_; }
    QVariantList summaryRows() const { return summaryRows_; }

    // Shows a workspace (its id: "drives", "locks", "flasher", "benchmark", "vaults").
    Q_INVOKABLE void select(const QString& tab);
    // The language menu's choice (see DiskLanguageChoice).
    Q_INVOKABLE void chooseLanguage(const QString& code);

Q_SIGNALS:
    void navItemsChanged();
    void summaryChanged();

protected:
    void observe(DiskStudioViewModel& viewModel) override;
    void rebuild() override;

private:
    QVariantList navItems_;
    QString summaryTitle_;
    QVariantList summaryRows_;
};
