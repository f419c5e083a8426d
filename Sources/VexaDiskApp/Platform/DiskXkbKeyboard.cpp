/*
 * Turns raw Wayland key codes and modifier masks into Qt keys, text and modifier flags with
 * libxkbcommon. setKeymap() builds the keymap and its state, setModifiers() updates that state,
 * and key() and modifiers() read it, so a key means what the latest reported modifiers make of it.
 * Until a keymap has compiled there is no state: modifier reports are dropped and lookups return
 * defaults.
 */
#include "Platform/DiskXkbKeyboard.h"

#include <QChar>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Qt's key for an xkb key symbol: the special keys by name, the others by their character.
int qtKey(xkb_keysym_t sym)
{
    struct Special {
        xkb_keysym_t sym;
        int key;
    };
    static constexpr Special specials[] = {
        {XKB_KEY_Escape, Qt::Key_Escape},
        {XKB_KEY_Tab, Qt::Key_Tab},
        {XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
        {XKB_KEY_BackSpace, Qt::Key_Backspace},
        {XKB_KEY_Return, Qt::Key_Return},
        {XKB_KEY_KP_Enter, Qt::Key_Enter},
        {XKB_KEY_Insert, Qt::Key_Insert},
        {XKB_KEY_Delete, Qt::Key_Delete},
        {XKB_KEY_KP_Delete, Qt::Key_Delete},
        {XKB_KEY_Pause, Qt::Key_Pause},
        {XKB_KEY_Print, Qt::Key_Print},
        {XKB_KEY_Home, Qt::Key_Home},
        {XKB_KEY_KP_Home, Qt::Key_Home},
        {XKB_KEY_End, Qt::Key_End},
        {XKB_KEY_KP_End, Qt::Key_End},
        {XKB_KEY_Left, Qt::Key_Left},
        {XKB_KEY_KP_Left, Qt::Key_Left},
        {XKB_KEY_Up, Qt::Key_Up},
        {XKB_KEY_KP_Up, Qt::Key_Up},
        {XKB_KEY_Right, Qt::Key_Right},
        {XKB_KEY_KP_Right, Qt::Key_Right},
        {XKB_KEY_Down, Qt::Key_Down},
        {XKB_KEY_KP_Down, Qt::Key_Down},
        {XKB_KEY_Page_Up, Qt::Key_PageUp},
        {XKB_KEY_KP_Page_Up, Qt::Key_PageUp},
        {XKB_KEY_Page_Down, Qt::Key_PageDown},
        {XKB_KEY_KP_Page_Down, Qt::Key_PageDown},
        {XKB_KEY_Shift_L, Qt::Key_Shift},
        {XKB_KEY_Shift_R, Qt::Key_Shift},
        {XKB_KEY_Control_L, Qt::Key_Control},
        {XKB_KEY_Control_R, Qt::Key_Control},
        {XKB_KEY_Alt_L, Qt::Key_Alt},
        {XKB_KEY_Alt_R, Qt::Key_Alt},
        {XKB_KEY_ISO_Level3_Shift, Qt::Key_AltGr},
        {XKB_KEY_Super_L, Qt::Key_Meta},
        {XKB_KEY_Super_R, Qt::Key_Meta},
        {XKB_KEY_Menu, Qt::Key_Menu},
        {XKB_KEY_space, Qt::Key_Space},
        {XKB_KEY_KP_Space, Qt::Key_Space},
    };
    // Searched before the character fallback, which would refuse Escape, Tab or Delete because
    // their characters are control codes.
    for (const Special& special : specials)
        if (special.sym == sym)
            return special.key;
    // Function keys are consecutive in both enumerations: XKB_KEY_F5 lies 4 past XKB_KEY_F1 and
    // gives Qt::Key_F1 + 4, Qt::Key_F5.
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35)
        return Qt::Key_F1 + int(sym - XKB_KEY_F1);
    const uint32_t code = xkb_keysym_to_utf32(sym);
    // Qt names letter keys by their capital, so `a` (0x61) becomes 0x41, Qt::Key_A. A symbol
    // without a character yields 0 and ends up unknown.
    if (code >= 0x20 && code != 0x7f)
        return int(QChar::toUpper(char32_t(code)));
    return Qt::Key_unknown;
}

} // namespace

DiskXkbKeyboard::DiskXkbKeyboard() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

DiskXkbKeyboard::~DiskXkbKeyboard()
{
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
}

void DiskXkbKeyboard::setKeymap(uint32_t format, int fd, uint32_t size)
{
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !context_) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so closing here covers the failed mmap too.
    close(fd);
    if (text == MAP_FAILED)
        return;
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(context_, static_cast<const char*>(text),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    // A keymap that does not compile leaves the previous one and its state in use.
    if (!keymap)
        return;
    // Keymap and state are replaced together, since a state belongs to the keymap it was made
    // from. The new state has no modifiers active until the next setModifiers().
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap);
}

void DiskXkbKeyboard::setModifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                                   uint32_t group)
{
    // Wayland reports a single group, passed as the locked layout; the depressed and latched
    // layouts stay 0.
    if (state_)
        xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
}

DiskXkbKeyboard::Key DiskXkbKeyboard::key(uint32_t evdevKey, bool pressed) const
{
    Key key;
    // xkb codes lie 8 above evdev's: KEY_A, 30, becomes 38.
    key.code = evdevKey + 8;
    if (!state_)
        return key;
    key.sym = xkb_state_key_get_one_sym(state_, key.code);
    key.qtKey = qtKey(key.sym);
    key.repeats = xkb_keymap_key_repeats(keymap_, key.code) != 0;
    if (pressed) {
        char utf8[64] = {};
        xkb_state_key_get_utf8(state_, key.code, utf8, sizeof utf8);
        key.text = QString::fromUtf8(utf8);
        // Return or Ctrl+A yields a control character, which is no text to insert; the key itself
        // is still reported through `qtKey`.
        if (!key.text.isEmpty() && !key.text.front().isPrint())
            key.text.clear();
    }
    return key;
}

Qt::KeyboardModifiers DiskXkbKeyboard::modifiers() const
{
    Qt::KeyboardModifiers result;
    if (!state_)
        return result;
    const auto active = [this](const char* name) {
        // The call returns -1 for a modifier the keymap lacks, so a plain truth test would count
        // it as held.
        return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    result.setFlag(Qt::ShiftModifier, active(XKB_MOD_NAME_SHIFT));
    result.setFlag(Qt::ControlModifier, active(XKB_MOD_NAME_CTRL));
    result.setFlag(Qt::AltModifier, active(XKB_MOD_NAME_ALT));
    result.setFlag(Qt::MetaModifier, active(XKB_MOD_NAME_LOGO));
    return result;
}
