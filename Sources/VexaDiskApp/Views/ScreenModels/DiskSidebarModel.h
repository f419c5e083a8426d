#pragma once

#include "Views/ScreenModels/DiskScreenModel.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

class DiskStudioRecordModel;

// The studio's sidebar: the five workspace buttons and the live summary (see
// DiskSidebarPresenter for the records), and its two actions. Buttons and summary rows are
// lists whose rows change in place (each record as `modelData`), so that a rescan that changes a
// count redraws that row alone.
class DiskSidebarModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QAbstractListModel* navItems READ navItems CONSTANT)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY summaryChanged)
    Q_PROPERTY(QAbstractListModel* summaryRows READ summaryRows CONSTANT)

public:
    explicit DiskSidebarModel(QObject* parent = nullptr);

    QAbstractListModel* navItems() const;
    QString summaryTitle() const { return summaryTitle_; }
    QAbstractListModel* summaryRows() const;

    // Shows a workspace (its id: "drives", "locks", "flasher", "benchmark", "vaults").
    Q_INVOKABLE void select(const QString& tab);
    // The language menu's choice (see DiskLanguageChoice).
    Q_INVOKABLE void chooseLanguage(const QString& code);

Q_SIGNALS:
    void summaryChanged();

protected:
    void observe(DiskStudioViewModel& viewModel) override;
    void rebuild() override;

private:
    DiskStudioRecordModel* navItems_;
    QString summaryTitle_;
    DiskStudioRecordModel* summaryRows_;
};
