/*
 * Ties a screen to one view model at a time: a swap drops the old connections, lets the subclass
 * connect what it reads, adds language and destruction, then rebuilds.
 */
#include "Views/ScreenModels/DiskScreenModel.h"

#include "ViewModels/DiskStudioViewModel.h"

DiskScreenModel::DiskScreenModel(QObject* parent) : QObject(parent) {}

QObject* DiskScreenModel::viewModelObject() const
{
    return viewModel_.data();
}

void DiskScreenModel::setViewModelObject(QObject* object)
{
    auto* viewModel = qobject_cast<DiskStudioViewModel*>(object);
    if (viewModel == viewModel_)
        return;
    if (viewModel_)
        disconnect(viewModel_, nullptr, this, nullptr);
    viewModel_ = viewModel;
    // QPointer already reads null when destroyed() is emitted, so the rebuild it triggers takes
    // the path without a view model.
    if (viewModel_) {
        observe(*viewModel_);
        rebuildOn(*viewModel_, &DiskStudioViewModel::languageChanged);
        // A view model that goes away leaves the screen empty.
        connect(viewModel_, &QObject::destroyed, this, &DiskScreenModel::rebuild);
    }
    Q_EMIT viewModelChanged();
    rebuild();
}

VexaLanguage DiskScreenModel::language() const
{
    return viewModel_ ? viewModel_->language() : VexaLanguage::en;
}

DiskStudioViewModel* DiskScreenModel::viewModel() const
{
    return viewModel_.data();
}
