#include "Controllers/DiskSceneRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <malloc.h>

DiskSceneRelease::DiskSceneRelease(std::function<void()> release, QObject* parent)
    : QObject(parent), release_(std::move(release))
{
    timer_.setSingleShot(true);
    timer_.setInterval(defaultDelay);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Inside a nested event loop (a modal dialog) a handler of the scene may still be on the
        // stack below it: the release waits for the loop to end.
        if (thread()->loopLevel() > 1) {
            timer_.start();
            return;
        }
        if (release_)
            release_();
        trimHeap();
    });
}

void DiskSceneRelease::trimHeap()
{
    // Objects of the scene deleted later (deleteLater) are deleted now, from the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
