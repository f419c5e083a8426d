#pragma once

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
    bool operator==(const DiskUnmounting&) const = default;
};
