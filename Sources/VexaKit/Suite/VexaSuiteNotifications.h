#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace detail {

// Posts a suite notification (an optional text object, no user information) to every app of
// this user's session, delivered at once.
void postSuiteNotification(const QString& name,
                           const std::optional<QString>& object = std::nullopt);

// Runs `handler` on the calling thread for every suite notification named `name`, for as long as
// the returned object lives.
std::unique_ptr<QObject> observeSuiteNotification(const QString& name,
                                                  std::function<void()> handler);
// The same, handing over the notification's object when it is a text.
std::unique_ptr<QObject>
observeSuiteNotificationObject(const QString& name,
                               std::function<void(const std::optional<QString>&)> handler);

} // namespace detail
