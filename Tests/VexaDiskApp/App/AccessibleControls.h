#pragma once

// The controls a running app shows, found through the desktop's accessibility bus (AT-SPI) by
// their accessible names (or, for a field, by the caption above it), as assistive tools find
// them, with where each one is on the screen. A test then clicks and types there with the X server's own input.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vexa::test::app {

class AccessibleControls {
public:
    struct Control {
        QString service;
        QString path;
        QString name;
        QString role; // the bus's role name: "push button", "text", "password text", "label"...
        QRect extents; // on the screen
        bool showing = false; // within the window's visible part
        bool focused = false; // has the keyboard focus within its window
        bool checked = false; // a check box that is checked
        bool enabled = false; // takes clicks and keys
        bool selected = false; // the chosen one of a list, a row of tabs
        QRect windowExtents;  // within its window (what a Wayland client knows of its place)
        bool selectable = false; // one of a choice among several
        QPoint center() const { return extents.center(); }
    };

    // Reaches the accessibility bus through the session bus at `sessionBusAddress` (started
    // on demand there, as the desktop does).
    explicit AccessibleControls(const QString& sessionBusAddress)
    {
        QDBusConnection session = QDBusConnection::connectToBus(
            sessionBusAddress, QStringLiteral("vexa-test-a11y-controls-session"));
        const QDBusMessage reply = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                           QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"),
                                           QStringLiteral("GetAddress")),
            QDBus::Block, 20000);
        QDBusConnection::disconnectFromBus(QStringLiteral("vexa-test-a11y-controls-session"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            error_ = QStringLiteral("no accessibility bus: ") + reply.errorMessage();
            return;
        }
        connectTo(reply.arguments().constFirst().toString());
    }
    // Reaches the accessibility bus at `address` itself, for a desktop whose session bus only
    // its own user reaches (the bus lets root in): its org.a11y.Bus tells the address.
    struct BusAddress {
        QString address;
    };
    explicit AccessibleControls(const BusAddress& bus) { connectTo(bus.address); }
    ~AccessibleControls()
    {
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("vexa-test-a11y-controls"));
    }
    AccessibleControls(const AccessibleControls&) = delete;
    AccessibleControls& operator=(const AccessibleControls&) = delete;

    QString error() const { return error_; }

    // The visible controls of the application named `appName` whose name passes `matches`, in
    // the order of the interface tree (depth first).
    QList<Control> find(const QString& appName, const std::function<bool(const QString&)>& matches)
    {
        QList<Control> found;
        if (!error_.isEmpty())
            return found;
        for (const Node& app : children({QStringLiteral("org.a11y.atspi.Registry"),
                                         QStringLiteral("/org/a11y/atspi/accessible/root")})) {
            if (name(app) != appName)
                continue;
            QSet<QString> seen;
            collect(app, matches, found, seen, 0);
        }
        return found;
    }
    QList<Control> named(const QString& appName, const QString& controlName)
    {
        return find(appName, [&](const QString& text) { return text == controlName; });
    }
    // The text field on the screen right below the control named `caption` (its caption).
    std::optional<Control> fieldBelow(const QString& appName, const QString& caption)
    {
        std::optional<Control> label;
        std::optional<Control> field;
        for (const Control& control : find(appName, [](const QString&) { return true; })) {
            if (!control.showing)
                continue;
            if (!label && control.name == caption)
                label = control;
            else if (label && !field && control.role.endsWith(QStringLiteral("text")) &&
                     control.extents.top() >= label->extents.bottom() &&
                     control.extents.left() <= label->extents.left() + 1 &&
                     control.extents.right() >= label->extents.left())
                field = control;
        }
        return field;
    }
    // Every name the application shows now.
    QStringList names(const QString& appName)
    {
        QStringList all;
        for (const Control& control :
             find(appName, [](const QString& text) { return !text.isEmpty(); }))
            all.append(control.name);
        return all;
    }
    // What the text fields of the application hold now (a field's name is its caption or
    // placeholder, not what was typed or put there).
    QStringList fieldTexts(const QString& appName)
    {
        QStringList all;
        for (const Control& control : find(appName, [](const QString&) { return true; })) {
            if (!control.role.endsWith(QStringLiteral("text")))
                continue;
            const QDBusMessage reply =
                call({control.service, control.path}, QStringLiteral("org.a11y.atspi.Text"),
                     QStringLiteral("GetText"), {QVariant::fromValue(0), QVariant::fromValue(-1)});
            if (ok(reply))
                all.append(reply.arguments().constFirst().toString());
        }
        return all;
    }

private:
    void connectTo(const QString& address)
    {
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("vexa-test-a11y-controls")));
        if (!bus_->isConnected())
            error_ = QStringLiteral("cannot reach the accessibility bus");
    }

    struct Node {
        QString service;
        QString path;
    };

    QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return bus_->call(message, QDBus::Block, 5000);
    }
    static bool ok(const QDBusMessage& reply)
    {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    }

    QString name(const Node& node)
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        return ok(reply) ? reply.arguments().constFirst().value<QDBusVariant>().variant().toString()
                         : QString();
    }

    // The state bits (two 32-bit words); empty when unknown.
    QList<quint32> states(const Node& node)
    {
        QList<quint32> words;
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (!ok(reply))
            return words;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            quint32 word = 0;
            argument >> word;
            words.append(word);
        }
        argument.endArray();
        return words;
    }
    static bool hasState(const QList<quint32>& words, int bit)
    {
        return words.size() > bit / 32 && (words.at(bit / 32) >> (bit % 32)) & 1U;
    }

    QString roleName(const Node& node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetRoleName"));
        return ok(reply) ? reply.arguments().constFirst().toString() : QString();
    }

    // AT-SPI's coordinate types: on the screen, within the window.
    enum class Coordinates : quint32 { screen = 0, window = 1 };
    QRect extents(const Node& node, Coordinates coordinates)
    {
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
                 {QVariant::fromValue(quint32(coordinates))});
        if (!ok(reply))
            return {};
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return {x, y, width, height};
    }

    QList<Node> children(const Node& node)
    {
        QList<Node> list;
        const QDBusMessage reply =
            call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (!ok(reply))
            return list;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            list.append({service, path.path()});
        }
        argument.endArray();
        return list;
    }

    void collect(const Node& node, const std::function<bool(const QString&)>& matches,
                 QList<Control>& out, QSet<QString>& seen, int depth)
    {
        if (depth > 80 || seen.contains(node.service + node.path))
            return;
        seen.insert(node.service + node.path);
        if (depth > 0) {
            // AT-SPI state numbers: checked 4, enabled 8, focused 12, selectable 22,
            // selected 23, showing 25, visible 30.
            const QList<quint32> state = states(node);
            if (!state.isEmpty() && !hasState(state, 30))
                return; // hidden with everything inside it
            const QString text = name(node);
            if (matches(text))
                out.append({node.service, node.path, text, roleName(node),
                            extents(node, Coordinates::screen), hasState(state, 25),
                            hasState(state, 12), hasState(state, 4), hasState(state, 8),
                            hasState(state, 23), extents(node, Coordinates::window),
                            hasState(state, 22)});
        }
        for (const Node& child : children(node))
            collect(child, matches, out, seen, depth + 1);
    }

    std::unique_ptr<QDBusConnection> bus_;
    QString error_;
};

} // namespace vexa::test::app
