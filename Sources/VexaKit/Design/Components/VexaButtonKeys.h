#pragma once

#include <QObject>

class QKeyEvent;

// Return and Enter press the button that has the keyboard, as Space does, the way Linux
// desktops have it (the controls library leaves them to a dialog's default button, and the
// platform's theme may name Space alone). It holds for every button of the controls library
// (buttons, check boxes, the sidebar's and the cards' buttons, sheets' buttons), each one pressed
// while the key is down and clicked as it comes up, as with Space. A key the button leaves
// goes on to the items around it (a sheet's default action). Other keys, and Return with
// Control, Alt or Shift, are not touched.
//
// One filter for the application, installed by VexaDesign::install() on the first engine.
class VexaButtonKeys final : public QObject {
public:
    static void install();
    // The key a button takes in place of `event`'s key: Space for Return and Enter without
    // other modifiers than the keypad's; 0 when the event is no such key.
    static int buttonKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
