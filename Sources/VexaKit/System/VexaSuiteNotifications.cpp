/*
 * Carries named notifications between the suite's processes as one D-Bus signal on the session
 * bus. The notification's name is the signal's first argument and an optional object text the
 * second. Posting sends the signal; observing returns a SuiteObserver that stays subscribed until
 * its owner destroys it.
 */
#include "System/VexaSuiteNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

// Poster and observers must agree on interface and member; observers accept any path.
const QString kPath = QStringLiteral("/com/corvanton/Notifications");
const QString kInterface = QStringLiteral("com.corvanton.Notifications");
const QString kMember = QStringLiteral("Posted");

class SuiteObserver : public QObject {
    Q_OBJECT
public:
    SuiteObserver(QString name, std::function<void(const std::optional<QString>&)> handler)
        : name_(std::move(name)), handler_(std::move(handler))
    {
        // The empty service and path match every sender. The argument list makes `name_` a filter
        // on the first argument, so other names are not delivered here.
        QDBusConnection::sessionBus().connect(QString(), QString(), kInterface, kMember,
                                              QStringList{name_}, QString(), this,
                                              SLOT(onPosted(QDBusMessage)));
    }
    ~SuiteObserver() override
    {
        // The arguments must equal those of connect(), or the subscription is not found.
        QDBusConnection::sessionBus().disconnect(QString(), QString(), kInterface, kMember,
                                                 QStringList{name_}, QString(), this,
                                                 SLOT(onPosted(QDBusMessage)));
    }

public Q_SLOTS:
    void onPosted(const QDBusMessage& message)
    {
        const QVariantList args = message.arguments();
        if (args.isEmpty() || args.first().toString() != name_ || !handler_)
            return;
        // An absent, non-text or empty second argument all mean "no object".
        std::optional<QString> object;
        if (args.size() > 1 && args.at(1).userType() == QMetaType::QString &&
            !args.at(1).toString().isEmpty())
            object = args.at(1).toString();
        handler_(object);
    }

private:
    QString name_;
    std::function<void(const std::optional<QString>&)> handler_;
};

} // namespace

namespace detail {

void postSuiteNotification(const QString& name, const std::optional<QString>& object)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    // A missing object travels as an empty text, which onPosted turns back into nullopt.
    signal << name << object.value_or(QString());
    QDBusConnection::sessionBus().send(signal);
}

std::unique_ptr<QObject> observeSuiteNotification(const QString& name,
                                                  std::function<void()> handler)
{
    return std::make_unique<SuiteObserver>(
        name, [handler = std::move(handler)](const std::optional<QString>&) {
            // onPosted sees the wrapping lambda, which is never empty, so an empty `handler` has
            // to be caught here.
            if (handler)
                handler();
        });
}

std::unique_ptr<QObject>
observeSuiteNotificationObject(const QString& name,
                               std::function<void(const std::optional<QString>&)> handler)
{
    return std::make_unique<SuiteObserver>(name, std::move(handler));
}

} // namespace detail

#include "VexaSuiteNotifications.moc"
