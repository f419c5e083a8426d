#pragma once

#include "Models/PhysicalDiskInfo.h"
#include "Views/ScreenModels/DiskScreenModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

class DiskStudioRecordModel;

// The drives and volumes screen: the NTFS banner, the two groups of disk cards (see
// DrivesOverviewPresenter for each card's record) and the screen's actions.
//
// Each group is a list model keyed by the disk's identifier, with the roles "id" and
// "modelData" (the card's record). A rescan changes it in place: a disk that came is one
// insertion, one that went one removal, one that changed a change of its row alone; the cards of
// the other disks, and their delegates, stay as they are. A card's "volumes" is likewise a list
// model of its volume rows keyed by the volume's identifier, the same for as long as the disk is
// listed.
class DrivesOverviewModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

    // A scan has ended and no disk is visible: the empty state instead of the groups.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY disksChanged)
    // The first scan has not ended and no disk is known yet: placeholder cards instead.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY disksChanged)
    Q_PROPERTY(QAbstractListModel* externalCards READ externalCards CONSTANT)
    Q_PROPERTY(QAbstractListModel* internalCards READ internalCards CONSTANT)
    // The banner shows while warnOnNTFSReadOnly is on and an NTFS volume is mounted read-only.
    Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerBody READ bannerBody NOTIFY bannerChanged)

public:
    explicit DrivesOverviewModel(QObject* parent = nullptr);

    bool isEmpty() const { return isEmpty_; }
    bool isLoading() const { return isLoading_; }
    QAbstractListModel* externalCards() const;
    QAbstractListModel* internalCards() const;
    bool showsBanner() const { return showsBanner_; }
    QString bannerBody() const { return bannerBody_; }

    // Ejects a visible disk (its id) under its display title.
    Q_INVOKABLE void eject(const QString& diskID);
    // Stops the eject that runs for a disk (its id).
    Q_INVOKABLE void stopEject(const QString& diskID);
    // Mounts a volume (its id) under its name.
    Q_INVOKABLE void mount(const QString& volumeID);
    // Shows a volume's mount point in the file manager.
    Q_INVOKABLE void reveal(const QString& volumeID);
    // Opens the lock resolver on a volume's mount point and scans it.
    Q_INVOKABLE void inspectLocks(const QString& volumeID);
    // Makes a volume the speed test's target and shows the speed test.
    Q_INVOKABLE void useForBenchmark(const QString& volumeID);
    // Rescans every disk.
    Q_INVOKABLE void rescan();
    // How the screen lays out at `width` points (DrivesOverviewPresenter::screenLayout):
    // togglesBelowTitle, rowsStacked.
    Q_INVOKABLE static QVariantMap layout(double width);

    // What reveal() calls with the mount point: the file manager by default. When it returns
    // false (nothing could be opened) a toast says so.
    void setRevealHandler(std::function<bool(const QString&)> handler);

Q_SIGNALS:
    void disksChanged();
    void bannerChanged();

protected:
    void observe(DiskStudioViewModel& viewModel) override;
    void rebuild() override;

private:
    bool isEmpty_ = true;
    bool isLoading_ = false;
    // The card rows of `disks`, each with its disk's volume model (made on first sight).
    QList<QVariantMap> cardRows(const QList<PhysicalDiskInfo>& disks, VexaLanguage language);

    DiskStudioRecordModel* externalCards_;
    DiskStudioRecordModel* internalCards_;
    // The volume rows of each listed disk, by the disk's identifier.
    QHash<QString, DiskStudioRecordModel*> volumeModels_;
    bool showsBanner_ = false;
    QString bannerBody_;
    std::function<bool(const QString&)> reveal_;
};
