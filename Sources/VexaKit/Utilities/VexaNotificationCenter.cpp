/*
 * Delivers named notifications over a single Qt signal: post() emits it, and observe() connects a
 * lambda that filters by name.
 */
#include "VexaNotificationCenter.h"

VexaNotificationCenter& VexaNotificationCenter::shared()
{
    // Never destroyed: posts may come from other threads until the very end of the process.
    static auto* center = new VexaNotificationCenter();
    return *center;
}

void VexaNotificationCenter::post(const QString& name, const QVariant& object,
                                  const QVariantMap& userInfo)
{
    Q_EMIT posted(name, object, userInfo);
}

QMetaObject::Connection VexaNotificationCenter::observe(const QString& name, const QObject* context,
                                                        Handler handler, Qt::ConnectionType type)
{
    // Passing `context` lets Qt drop the connection when that object is destroyed, and decides the
    // thread the lambda runs on.
    return connect(
        this, &VexaNotificationCenter::posted, context,
        [name, handler = std::move(handler)](const QString& posted, const QVariant& object,
                                             const QVariantMap& userInfo) {
            // The signal reaches every observer whatever the name, so the name is compared here,
            // at delivery; an empty handler is skipped.
            if (posted == name && handler)
                handler(object, userInfo);
        },
        type);
}
