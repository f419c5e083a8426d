/*
 * Wraps the shared notification center so that a missing text object survives the trip: posting
 * sends it as an empty string, and receiving turns an empty string back into no object. Observers
 * live exactly as long as the QObject handed back.
 */
#include "Suite/VexaSuiteNotifications.h"

#include "System/VexaDistributedNotificationCenter.h"

namespace detail {

void postSuiteNotification(const QString& name, const std::optional<QString>& object)
{
    VexaDistributedNotificationCenter::shared().post(name, object.value_or(QString()));
}

std::unique_ptr<QObject> observeSuiteNotification(const QString& name,
                                                  std::function<void()> handler)
{
    // Reuses the object-carrying variant, so both share one registration path and lifetime.
    return observeSuiteNotificationObject(
        name, [handler = std::move(handler)](const std::optional<QString>&) {
            if (handler)
                handler();
        });
}

std::unique_ptr<QObject>
observeSuiteNotificationObject(const QString& name,
                               std::function<void(const std::optional<QString>&)> handler)
{
    // The observation lasts as long as its context object.
    auto context = std::make_unique<QObject>();
    // Passing the context ties the registration to it; dropping the returned pointer ends the
    // observation.
    VexaDistributedNotificationCenter::shared().addObserver(
        name, context.get(), [handler = std::move(handler)](const QString& object) {
            if (handler)
                handler(object.isEmpty() ? std::nullopt : std::optional<QString>(object));
        });
    return context;
}

} // namespace detail
