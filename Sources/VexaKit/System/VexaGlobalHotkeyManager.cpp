/*
 * Registers system-wide hot keys with the X server and runs an action when one is pressed. A
 * descriptor's key code and modifier bits are translated to X keycodes and a modifier mask, which
 * are then grabbed on the root window over a connection of the manager's own. hotKeyRefs_ holds
 * the grabs of each id and handlers_ its action; both are filled and cleared together. A press
 * comes in through the socket notifier to readEvents(), which finds the id by keycode and mask and
 * passes it to handleHotkeyPressed(), and that queues the action on the event loop.
 */
#include "VexaGlobalHotkeyManager.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

// Classic modifier bits.
constexpr quint32 kCmdKey = 1u << 8;
constexpr quint32 kShiftKey = 1u << 9;
constexpr quint32 kOptionKey = 1u << 11;
constexpr quint32 kControlKey = 1u << 12;
constexpr quint32 kRightShiftKey = 1u << 13;
constexpr quint32 kRightOptionKey = 1u << 14;
constexpr quint32 kRightControlKey = 1u << 15;

// Virtual key codes of the classic (ANSI) keyboard and the X key symbol of the same key.
struct KeyRow {
    quint32 keyCode;
    quint32 keysym;
};
// The codes do not run in the order of the characters (0x16 is the 6, 0x17 the 5), so each key
// needs a row of its own. A code without a row cannot be registered.
constexpr KeyRow kKeyTable[] = {
    {0x00, XK_a},
    {0x01, XK_s},
    {0x02, XK_d},
    {0x03, XK_f},
    {0x04, XK_h},
    {0x05, XK_g},
    {0x06, XK_z},
    {0x07, XK_x},
    {0x08, XK_c},
    {0x09, XK_v},
    {0x0A, XK_section},
    {0x0B, XK_b},
    {0x0C, XK_q},
    {0x0D, XK_w},
    {0x0E, XK_e},
    {0x0F, XK_r},
    {0x10, XK_y},
    {0x11, XK_t},
    {0x12, XK_1},
    {0x13, XK_2},
    {0x14, XK_3},
    {0x15, XK_4},
    {0x16, XK_6},
    {0x17, XK_5},
    {0x18, XK_equal},
    {0x19, XK_9},
    {0x1A, XK_7},
    {0x1B, XK_minus},
    {0x1C, XK_8},
    {0x1D, XK_0},
    {0x1E, XK_bracketright},
    {0x1F, XK_o},
    {0x20, XK_u},
    {0x21, XK_bracketleft},
    {0x22, XK_i},
    {0x23, XK_p},
    {0x24, XK_Return},
    {0x25, XK_l},
    {0x26, XK_j},
    {0x27, XK_apostrophe},
    {0x28, XK_k},
    {0x29, XK_semicolon},
    {0x2A, XK_backslash},
    {0x2B, XK_comma},
    {0x2C, XK_slash},
    {0x2D, XK_n},
    {0x2E, XK_m},
    {0x2F, XK_period},
    {0x30, XK_Tab},
    {0x31, XK_space},
    {0x32, XK_grave},
    {0x33, XK_BackSpace},
    {0x35, XK_Escape},
    {0x40, XK_F17},
    {0x41, XK_KP_Decimal},
    {0x43, XK_KP_Multiply},
    {0x45, XK_KP_Add},
    {0x47, XK_Clear},
    {0x4B, XK_KP_Divide},
    {0x4C, XK_KP_Enter},
    {0x4E, XK_KP_Subtract},
    {0x4F, XK_F18},
    {0x50, XK_F19},
    {0x51, XK_KP_Equal},
    {0x52, XK_KP_0},
    {0x53, XK_KP_1},
    {0x54, XK_KP_2},
    {0x55, XK_KP_3},
    {0x56, XK_KP_4},
    {0x57, XK_KP_5},
    {0x58, XK_KP_6},
    {0x59, XK_KP_7},
    {0x5A, XK_F20},
    {0x5B, XK_KP_8},
    {0x5C, XK_KP_9},
    {0x60, XK_F5},
    {0x61, XK_F6},
    {0x62, XK_F7},
    {0x63, XK_F3},
    {0x64, XK_F8},
    {0x65, XK_F9},
    {0x67, XK_F11},
    {0x69, XK_F13},
    {0x6A, XK_F16},
    {0x6B, XK_F14},
    {0x6D, XK_F10},
    {0x6F, XK_F12},
    {0x71, XK_F15},
    {0x72, XK_Help},
    {0x73, XK_Home},
    {0x74, XK_Page_Up},
    {0x75, XK_Delete},
    {0x76, XK_F4},
    {0x77, XK_End},
    {0x78, XK_F2},
    {0x79, XK_Page_Down},
    {0x7A, XK_F1},
    {0x7B, XK_Left},
    {0x7C, XK_Right},
    {0x7D, XK_Down},
    {0x7E, XK_Up},
};

std::optional<quint32> keysymForKeyCode(quint32 keyCode)
{
    for (const KeyRow& row : kKeyTable)
        if (row.keyCode == keyCode)
            return row.keysym;
    return std::nullopt;
}

// One symbol can sit on several keys, and all of their keycodes are returned. The library's list
// ends with XCB_NO_SYMBOL and may name a keycode twice; repeats are dropped so that no key is
// grabbed twice. Empty when the current keyboard map lacks the symbol.
QList<xcb_keycode_t> keycodesFor(xcb_key_symbols_t* symbols, quint32 keysym)
{
    QList<xcb_keycode_t> result;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return result;
    for (xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
        if (!result.contains(*c))
            result.append(*c);
    std::free(codes);
    return result;
}

} // namespace

VexaGlobalHotkeyManager::VexaGlobalHotkeyManager(QObject* parent) : QObject(parent)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect() reports failure through an error state on the object it returns, and that
    // object must still be released with xcb_disconnect().
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return; // no display: every registration is refused
    }
    connection_ = connection;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);

    // Which ModN bits NumLock, Alt and Super sit on depends on the keyboard map.
    auto maskOf = [this](quint32 keysym, quint16 fallback) -> quint16 {
        const QList<xcb_keycode_t> codes = keycodesFor(symbols_, keysym);
        if (codes.isEmpty())
            return fallback;
        xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(
            connection_, xcb_get_modifier_mapping(connection_), nullptr);
        if (!reply)
            return fallback;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        quint16 mask = 0;
        // The map holds eight rows of perModifier keycodes, in the order Shift, Lock, Control,
        // Mod1 to Mod5, padded with 0. With 4 per row, a NumLock keycode at index 17 is in row 4,
        // which gives 1 << 4 = 0x10, the Mod2 bit. The first row that holds one of the keys ends
        // the search.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier)
            for (int k = 0; k < perModifier; ++k)
                if (map[modifier * perModifier + k] != 0 &&
                    codes.contains(map[modifier * perModifier + k]))
                    mask = quint16(1u << modifier);
        std::free(reply);
        return mask ? mask : fallback;
    };
    // The fallback 0 means that no modifier carries NumLock: lockVariants() then leaves it out,
    // and readEvents() has nothing to strip for it.
    numLockMask_ = maskOf(XK_Num_Lock, 0);
    altMask_ = maskOf(XK_Alt_L, XCB_MOD_MASK_1);
    superMask_ = maskOf(XK_Super_L, XCB_MOD_MASK_4);

    notifier_ =
        new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &VexaGlobalHotkeyManager::readEvents);
}

VexaGlobalHotkeyManager::~VexaGlobalHotkeyManager()
{
    unregisterAll();
    // The notifier is a child object and outlives this body, so it is switched off before the
    // descriptor it watches is closed.
    if (notifier_)
        notifier_->setEnabled(false);
    if (symbols_)
        xcb_key_symbols_free(symbols_);
    if (connection_)
        xcb_disconnect(connection_); // the server drops whatever grab might be left
}

// Command becomes Control, Option becomes Alt and Control becomes Super. Left and right keys share
// one bit, so combinations that differ only in the side count as the same one. Command with Shift,
// 0x100 | 0x200, gives 0x4 | 0x1 = 0x5.
quint16 VexaGlobalHotkeyManager::xModifiers(quint32 carbonModifiers) const
{
    quint16 mask = 0;
    if (carbonModifiers & kCmdKey)
        mask |= XCB_MOD_MASK_CONTROL;
    if (carbonModifiers & (kShiftKey | kRightShiftKey))
        mask |= XCB_MOD_MASK_SHIFT;
    if (carbonModifiers & (kOptionKey | kRightOptionKey))
        mask |= altMask_;
    if (carbonModifiers & (kControlKey | kRightControlKey))
        mask |= superMask_;
    // CapsLock (the alpha-lock bit) is never part of a combination: every grab covers both of
    // its states.
    return mask;
}

QList<quint16> VexaGlobalHotkeyManager::lockVariants() const
{
    // A grab matches the modifier state exactly, so a combination must be grabbed once for each
    // state of the locks. With NumLock on 0x10 the variants are 0, 0x02, 0x10 and 0x12.
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_) {
        variants.append(numLockMask_);
        variants.append(quint16(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

std::optional<quint32>
VexaGlobalHotkeyManager::registerHotkey(const VexaHotkeyDescriptor& descriptor, Action action)
{
    if (nextID_ > 0xFFFFFFFFull)
        return std::nullopt; // every identifier of this manager has been handed out
    // The id is spent even if the registration fails further down, so no id is given out twice.
    const auto id = quint32(nextID_++);
    if (!connection_ || xcb_connection_has_error(connection_))
        return std::nullopt;
    const auto keysym = keysymForKeyCode(descriptor.keyCode);
    if (!keysym)
        return std::nullopt;
    const QList<xcb_keycode_t> keycodes = keycodesFor(symbols_, *keysym);
    const quint16 modifiers = xModifiers(descriptor.carbonModifiers);
    if (keycodes.isEmpty())
        return std::nullopt;
    // The server would not refuse this case: a client may grab again what it already holds. Two
    // ids would then share one grab, and unregistering either would take the key from both.
    for (const auto& [otherId, grabs] : hotKeyRefs_)
        for (const Grab& grab : grabs)
            if (keycodes.contains(grab.keycode) && grab.modifiers == modifiers)
                return std::nullopt; // this manager holds the combination already

    QList<Grab> made;
    bool refused = false;
    // All or nothing: every keycode is grabbed in every lock variant, and a single refusal undoes
    // those made so far. The checked call waits for the server's verdict on each grab, so an error
    // turns up here and not among the events.
    for (xcb_keycode_t keycode : keycodes) {
        for (quint16 lock : lockVariants()) {
            xcb_void_cookie_t cookie =
                xcb_grab_key_checked(connection_, 1, root_, quint16(modifiers | lock), keycode,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                std::free(error); // BadAccess: another client holds this combination
                refused = true;
                break;
            }
            made.append(Grab{keycode, modifiers});
        }
        if (refused)
            break;
    }
    if (refused) {
        // Each entry is released in all lock variants, including ones not reached yet; ungrabbing
        // a combination that this client does not hold has no effect.
        releaseGrabs(made);
        return std::nullopt;
    }
    // The synchronous checks may have pulled pending events off the socket.
    QMetaObject::invokeMethod(this, &VexaGlobalHotkeyManager::readEvents, Qt::QueuedConnection);

    // One entry per keycode is enough, without the lock bits, because releaseGrabs() adds the
    // variants again and readEvents() compares states with the locks stripped.
    QList<Grab> grabs;
    for (xcb_keycode_t keycode : keycodes)
        grabs.append(Grab{keycode, modifiers});
    hotKeyRefs_[id] = grabs;
    handlers_[id] = std::move(action);
    return id;
}

void VexaGlobalHotkeyManager::releaseGrabs(const QList<Grab>& grabs)
{
    if (!connection_)
        return;
    for (const Grab& grab : grabs)
        for (quint16 lock : lockVariants())
            xcb_ungrab_key(connection_, grab.keycode, root_, quint16(grab.modifiers | lock));
    // A round trip: once this returns the server has released the keys, so another client (or
    // a new manager) can grab them at once.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // Waiting for the reply can move key events from the socket into xcb's own queue, where the
    // notifier does not see them. The call is queued, so hotKeyRefs_ is not read or changed while
    // a caller is still working on it.
    QMetaObject::invokeMethod(this, &VexaGlobalHotkeyManager::readEvents, Qt::QueuedConnection);
}

void VexaGlobalHotkeyManager::unregister(quint32 id)
{
    if (auto it = hotKeyRefs_.find(id); it != hotKeyRefs_.end()) {
        // Copied because erasing the entry destroys the list. An unknown id passes through without
        // effect.
        const QList<Grab> grabs = it->second;
        hotKeyRefs_.erase(it);
        releaseGrabs(grabs);
    }
    handlers_.erase(id);
}

void VexaGlobalHotkeyManager::unregisterAll()
{
    for (const auto& [id, grabs] : hotKeyRefs_)
        releaseGrabs(grabs);
    hotKeyRefs_.clear();
    handlers_.clear();
}

VexaGlobalHotkeyManager::EventStatus
VexaGlobalHotkeyManager::handleHotkeyPressed(quint32 pairSignature, quint32 id)
{
    // Presses that carry another signature are left to others and queue nothing.
    if (pairSignature != signature)
        return EventStatus::notHandled;
    // The action runs after this handler has returned, on the manager's thread; a manager
    // destroyed in between drops the queued call with itself.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // Looked up when the call runs, not when it is queued: a hot key unregistered in
            // between no longer fires. Queuing also keeps an action that unregisters keys from
            // changing hotKeyRefs_ under the loop in readEvents().
            auto it = handlers_.find(id);
            if (it == handlers_.end())
                return;
            const Action action = it->second; // the action may unregister itself
            if (action)
                action();
        },
        Qt::QueuedConnection);
    return EventStatus::handled;
}

void VexaGlobalHotkeyManager::readEvents()
{
    if (!connection_)
        return;
    if (xcb_connection_has_error(connection_)) {
        // A closed socket stays readable, so the notifier would otherwise fire without end.
        notifier_->setEnabled(false); // the display went away
        return;
    }
    // Leaves out CapsLock and the pointer buttons, which the state also reports. Control and Shift
    // pressed with CapsLock and NumLock (0x10) on arrive as 0x17; this mask makes it 0x15, and
    // removing NumLock gives 0x05, the value stored in the grab.
    const quint16 relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                             XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Read until the queue is empty: one read of the socket can bring in several events, and the
    // notifier does not fire again for those already taken off it.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const quint16 state = press->state & relevant & ~quint16(numLockMask_);
            for (const auto& [id, grabs] : hotKeyRefs_) {
                if (grabs.contains(Grab{press->detail, state})) {
                    handleHotkeyPressed(signature, id);
                    // At most one id can match, since registerHotkey() refuses a combination that
                    // is already held.
                    break;
                }
            }
        }
        std::free(event);
    }
}

// The meta-object code lives here rather than with the library's other moc output, so that a
// program of the kit that never registers a hot key does not link the X11 libraries.
#include "moc_VexaGlobalHotkeyManager.cpp"
