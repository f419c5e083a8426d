#pragma once

#include <QString>
#include <Qt>
#include <cstdint>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// What a Wayland keyboard's keys mean: the keymap the compositor hands over (wl_keyboard's
// keymap event) and the modifiers it reports, turned into what Qt's key events carry. For the
// app's own Wayland keyboards, beside Qt's.
class DiskXkbKeyboard {
public:
    DiskXkbKeyboard();
    ~DiskXkbKeyboard();
    DiskXkbKeyboard(const DiskXkbKeyboard&) = delete;
    DiskXkbKeyboard& operator=(const DiskXkbKeyboard&) = delete;

    // wl_keyboard's keymap: `format` as sent, `fd` (closed here) holding `size` bytes of text.
    void setKeymap(uint32_t format, int fd, uint32_t size);
    // wl_keyboard's modifiers.
    void setModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
    bool hasKeymap() const { return state_ != nullptr; }

    struct Key {
        int qtKey = Qt::Key_unknown;
        uint32_t code = 0; // the xkb key code (the evdev code + 8)
        uint32_t sym = 0;  // the key symbol under the modifiers now
        QString text;      // what a press types; empty for a release or a key that types nothing
        bool repeats = false;
    };
    // The key with evdev code `evdevKey`, pressed or released, under the modifiers now.
    Key key(uint32_t evdevKey, bool pressed) const;
    Qt::KeyboardModifiers modifiers() const;

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};
