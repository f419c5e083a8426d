#pragma once

#include "VexaHotkeyDescriptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

// System-wide keyboard shortcuts that fire while another application is in front.
//
// On Linux these are passive key grabs on the root window of the X11 display named by $DISPLAY,
// made over a connection of the manager's own. Each combination is grabbed also with NumLock
// and CapsLock on, so the lock keys do not stop it. The classic key codes and modifiers of a
// descriptor map to X key symbols and modifiers as Qt maps them: command -> Control,
// control -> Super, option -> Alt, shift -> Shift.
//
// Each registration gets the identifier pair ("VEXA", id), ids counting 1, 2, 3 ... per
// manager and never reused. A press runs the action on the thread the manager lives in (the GUI
// thread in an app), queued after the event handling has returned. The destructor releases
// every grab, so no press can reach a destroyed manager.
class VexaGlobalHotkeyManager : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // The signature of every registration: "VEXA" packed first character in the high byte.
    static constexpr quint32 signature =
        (quint32('V') << 24) | (quint32('E') << 16) | (quint32('X') << 8) | quint32('A');

    explicit VexaGlobalHotkeyManager(QObject* parent = nullptr);
    ~VexaGlobalHotkeyManager() override;

    // The new hot key's identifier, or none when it cannot be registered: no X11 display, a key
    // code with no key on this keyboard, a combination this manager already holds, or one that
    // another client has grabbed.
    std::optional<quint32> registerHotkey(const VexaHotkeyDescriptor& descriptor, Action action);
    // Unknown identifiers are ignored.
    void unregister(quint32 id);
    void unregisterAll();

private:
    struct Grab {
        quint8 keycode;
        quint16 modifiers;
        friend bool operator==(const Grab&, const Grab&) = default;
    };
    // Hot-key events reach the manager as the identifier pair of the registration.
    enum class EventStatus { handled, notHandled };
    EventStatus handleHotkeyPressed(quint32 pairSignature, quint32 id);

    void readEvents();
    void releaseGrabs(const QList<Grab>& grabs);
    QList<quint16> lockVariants() const;
    quint16 xModifiers(quint32 carbonModifiers) const;

    quint64 nextID_ = 1;
    std::map<quint32, QList<Grab>> hotKeyRefs_;
    std::map<quint32, Action> handlers_;

    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    _XCBKeySymbols* symbols_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    quint16 numLockMask_ = 0;
    quint16 altMask_ = 0;
    quint16 superMask_ = 0;
};
