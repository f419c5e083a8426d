/*
 * Creates the shared network manager on first use as a child of the application object, and hands
 * out that one from then on.
 */
#include "VexaNetworkSession.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

QNetworkAccessManager& VexaNetworkSession::shared()
{
    // QPointer turns null when the application deletes the manager, so no dangling pointer is kept
    // here.
    static QPointer<QNetworkAccessManager> session;
    QCoreApplication* application = QCoreApplication::instance();
    Q_ASSERT(application && QThread::currentThread() == application->thread());
    if (!session)
        session = new QNetworkAccessManager(application);
    return *session;
}
