#include "System/VexaSuiteNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

const QString kPath = QStringLiteral("/com/corvanton/Notifications");
const QString kInterface = QStringLiteral("com.corvanton.Notifications");
const QString kMember = QStringLiteral("Posted");

class SuiteObserver : public QObject {
    Q_OBJECT
public:
    SuiteObserver(QString name, std::function<void()> handler)
        : name_(std::move(name)), handler_(std::move(handler))
    {
        QDBusConnection::sessionBus().connect(QString(), QString(), kInterface, kMember,
                                              QStringList{name_}, QString(), this,
                                              SLOT(onPosted(QDBusMessage)));
    }
    ~SuiteObserver() override
    {
        QDBusConnection::sessionBus().disconnect(QString(), QString(), kInterface, kMember,
                                                 QStringList{name_}, QString(), this,
                                                 SLOT(onPosted(QDBusMessage)));
    }

public Q_SLOTS:
    void onPosted(const QDBusMessage& message)
    {
        const QVariantList args = message.arguments();
        if (!args.isEmpty() && args.first().toString() == name_ && handler_)
            handler_();
    }

private:
    QString name_;
    std::function<void()> handler_;
};

} // namespace

namespace detail {

void postSuiteNotification(const QString& name)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << name << QString();
    QDBusConnection::sessionBus().send(signal);
}

std::unique_ptr<QObject> observeSuiteNotification(const QString& name,
                                                  std::function<void()> handler)
{
    return std::make_unique<SuiteObserver>(name, std::move(handler));
}

} // namespace detail

#include "VexaSuiteNotifications.moc"
