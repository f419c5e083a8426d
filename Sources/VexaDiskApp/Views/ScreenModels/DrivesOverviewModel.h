#pragma once

#include "Views/ScreenModels/DiskScreenModel.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The drives and volumes screen: the NTFS banner, the two groups of disk cards (see
// DrivesOverviewPresenter for each card's record) and the screen's actions.
class DrivesOverviewModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

    // A scan has ended and no disk is visible: the empty state instead of the groups.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY disksChanged)
    // The first scan has not ended and no disk is known yet: placeholder cards instead.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY disksChanged)
    Q_PROPERTY(QVariantList externalCards READ externalCards NOTIFY disksChanged)
    Q_PROPERTY(QVariantList internalCards READ internalCards NOTIFY disksChanged)
    // The banner shows while warnOnNTFSReadOnly is on and an NTFS volume is mounted read-only.
    Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerBody READ bannerBody NOTIFY bannerChanged)

public:
    explicit DrivesOverviewModel(QObject* parent = nullptr);

    bool isEmpty() const { return isEmpty_; }
    bool isLoading() const { return isLoading_; }
    QVariantList externalCards() const { return externalCards_; }
    QVariantList internalCards() const { return internalCards_; }
    bool showsBanner() const { return showsBanner_; }
    QString bannerBody() const { return bannerBody_; }

    // Ejects a visible disk (its id) under its display title.
    Q_INVOKABLE void eject(const QString& diskID);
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
    QVariantList externalCards_;
    QVariantList internalCards_;
    bool showsBanner_ = false;
    QString bannerBody_;
    std::function<bool(const QString&)> reveal_;
};
