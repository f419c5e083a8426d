#pragma once

#include <QHash>
#include <QStringList>

// Where the eject of one drive (alone or as part of eject all), or eject all itself, stands:
// none runs; it runs; Stop was asked for and its tool is being ended.
enum class DiskEjectProgress { idle, ejecting, stopping };

// What is known of a drive's volumes that an eject unmounts: those it found mounted and the
// list no longer shows mounted while it runs (their unmounts may still write back), and those
// whose unmount went on after the eject was stopped; and whether the disk has taken in writes
// meanwhile (it answers, however long its reads wait behind them).
struct DiskUnmounting {
    QStringList volumeIds;
    bool tookWrites = false;
    // The size of the file system of a volume being unmounted, by its identifier, as the list
    // last showed it mounted: once out of the mount table the list tells the size of its
    // partition instead.
    QHash<QString, qint64> fileSystemBytes;
    bool operator==(const DiskUnmounting&) const = default;
};
