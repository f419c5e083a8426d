#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace detail {

// Posts a suite notification (no object, no user information) to every app of this user's
// session, delivered at once.
void postSuiteNotification(const QString& name);

// Runs `handler` on the calling thread for every suite notification named `name`, for as long as
// the returned object lives.
std::unique_ptr<QObject> observeSuiteNotification(const QString& name,
                                                  std::function<void()> handler);

} // namespace detail
