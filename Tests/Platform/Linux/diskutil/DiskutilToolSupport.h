#pragma once

// What the disk tool's tests share: the tool, its answers and reasons as they read them, a path
// as the mount table writes it, and a partition table of the tests' loop disks.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

QString tool();

// The mount point as the mount table writes it.
QString asListed(const QString& path);

// The tool's standard error as it gives a reason: first the lines that give the reason's forms
// to a program ("reason: <code> <arguments>"), then the words a person reads.
struct Said {
    QStringList forms;
    QString words;
};
Said said(const QByteArray& err);

QVariantMap plistDict(const QByteArray& bytes);

// `mustExist` false: other tests attach and detach loop disks meanwhile, so a disk that was
// just listed may be gone.
QVariantMap info(const QString& id, bool mustExist = true);

QVariantMap listPlist();

// The tool's identifier of a whole disk, found through its device node.
QString idForNode(const QString& node);

// A GPT for the tests' loop disks: an EFI partition, a Linux one named "Data Part" and a Microsoft
// Basic Data one in the rest.
extern const QString kGptScript;
