#pragma once

#include "Localization/VexaLanguage.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

class DiskStudioViewModel;

// What one studio screen shows, built from the view model by the screen's presenter: a view
// creates its screen model, hands it the view model and draws the model's properties; it calls
// the model's actions, which call the view model. The model rebuilds whenever a value it reads
// of the view model changes, and announces only the properties whose value changed.
class DiskScreenModel : public QObject {
    Q_OBJECT
    // The studio's DiskStudioViewModel (any other object leaves the screen empty).
    Q_PROPERTY(
        QObject* viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    // The screen's fixed texts in the interface language.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    explicit DiskScreenModel(QObject* parent = nullptr);

    QObject* viewModelObject() const;
    void setViewModelObject(QObject* object);
    DiskStudioViewModel* viewModel() const;
    QVariantMap texts() const { return texts_; }

Q_SIGNALS:
    void viewModelChanged();
    void textsChanged();

protected:
    // Connects the view model's change signals that concern the screen to rebuild().
    virtual void observe(DiskStudioViewModel& viewModel) = 0;
    // Rebuilds every property from the view model (called with none too: then empty).
    virtual void rebuild() = 0;
    // The interface language (English without a view model).
    VexaLanguage language() const;
    // Stores `value` in `member` and calls `announce` when it differs from what was there.
    template <typename T, typename Owner>
    void update(T& member, const T& value, void (Owner::*announce)())
    {
        if (member == value)
            return;
        member = value;
        Q_EMIT(static_cast<Owner*>(this)->*announce)();
    }
    void setTexts(const QVariantMap& texts)
    {
        update(texts_, texts, &DiskScreenModel::textsChanged);
    }
    // Connects `signal` of the view model to rebuild().
    template <typename Signal> void rebuildOn(DiskStudioViewModel& viewModel, Signal signal)
    {
        connect(&viewModel, signal, this, &DiskScreenModel::rebuild, Qt::UniqueConnection);
    }

private:
    QPointer<DiskStudioViewModel> viewModel_;
    QVariantMap texts_;
};
