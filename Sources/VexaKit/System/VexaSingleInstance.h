#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// One running process per app and user session. The first process to start claims the app's
// name on the session bus and from then on receives the requests of later launches: a later
// launch hands over what it was asked to open (URLs and files as URL texts) or, with nothing to
// open, asks the running process to come forward, and then ends.
//
// The running process answers the desktop's own application interface (busInterface,
// org.freedesktop.Application) on the object path made from its name (objectPath): Activate,
// Open and ActivateAction. So a later launch, the suite's catalog and the desktop's launcher
// (gapplication) all reach it the same way. The signals below carry the requests, on the thread
// of this object.
class VexaSingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString busInterface = QStringLiteral("org.freedesktop.Application");

    enum class Role {
        // This process owns the name and receives the requests of later launches.
        primary,
        // Another process owns the name; the request was handed to it. This process ends.
        secondary,
        // No session bus to claim a name on: this process runs on its own.
        standalone,
    };

    explicit VexaSingleInstance(QObject* parent = nullptr);
    ~VexaSingleInstance() override;

    // Claims `name` on `bus`; also before the application object exists, so that a later launch
    // can end without making one. When another process owns it, hands `urls` to it (Open), or asks
    // it to come forward (Activate) when `urls` is empty, waiting up to five seconds for the answer
    // so that the request is not lost when this process ends right after. The request carries
    // `platformData` (launchPlatformData(): the launcher's activation token), so that the
    // running process may take the focus the launcher granted this one. A launch no launcher
    // gave a token asks the compositor for one itself (withActivationToken) only to come
    // forward (Activate): what it hands over goes without a token, as from elsewhere (a
    // script, a link), and the running process then takes no focus for it.
    Role claim(const QString& name, const QStringList& urls = {},
               const QDBusConnection& bus = QDBusConnection::sessionBus(),
               const QVariantMap& platformData = launchPlatformData());
    // Gives the name up (nothing when this object does not own it). Also done when the object
    // is destroyed.
    void release();

    // The object path of the application interface for a bus name: "/" and the name with "."
    // as "/" and "-" as "_" (com.corvanton.vexa-memory gives /com/corvanton/vexa_memory).
    static QString objectPath(const QString& busName);

    // The session-bus name of an app: its bundle identifier, else "com.corvanton." and the
    // name; characters a bus name cannot hold become "_", and an element that would start with
    // a digit gets a "_" in front.
    static QString busName(const QString& bundleIdentifier, const QString& appName);

    // The URL texts of a launch's command-line arguments, in order: an argument that names an
    // existing file or folder (relative to `workingDirectory`) is that file's URL; else one that
    // starts with a URL scheme ("vexadisk:", "file:") is taken as a URL; anything else is taken
    // as a path. Empty arguments are skipped.
    static QStringList urlsFromArguments(const QStringList& arguments,
                                         const QString& workingDirectory);

    // The platform data of this launch: the launcher's tokens from the environment, as
    // "activation-token" (XDG_ACTIVATION_TOKEN, Wayland's xdg-activation) and
    // "desktop-startup-id" (DESKTOP_STARTUP_ID, X11's startup notification); none unset.
    static QVariantMap launchPlatformData();
    // The token in a request's platform data: "activation-token", else "desktop-startup-id";
    // empty when it holds neither as text.
    static QString activationToken(const QVariantMap& platformData);
    // `platformData` as a later launch hands it over: unchanged when it holds a token, else with
    // an "activation-token" this process asked the compositor of `waylandDisplay` for
    // (VexaActivationToken), where one answers. Without a token the running process could not
    // bring its window forward on Wayland, nor mark it: a compositor ignores a window's own
    // request to be activated. The launch asks rather than the running process because the token
    // then stands for the user's act of starting the app, made at that moment, as a launcher's
    // would; the running process takes every token the same way, whoever made it.
    static QVariantMap
    withActivationToken(const QVariantMap& platformData,
                        const QString& waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY"));

Q_SIGNALS:
    // Sent right before the request's own signal when its platform data hold a token
    // (activationToken): the window the request brings forward may use it.
    void activationTokenReceived(const QString& token);
    // Activate, or Open with nothing to open.
    void reopenRequested();
    void openRequested(const QStringList& urls);
    // ActivateAction: an action the app's desktop entry names, with its parameter (none or one).
    void actionRequested(const QString& name, const QVariantList& parameter);

private:
    QDBusConnection bus_;
    QString ownedName_;
    QString path_;
    QObject* receiver_ = nullptr;
};
