#pragma once

#include <QWidget>

// An invisible widget that holds the keyboard focus when a kit window opens, so that the focus
// rests on nothing the user can see rather than on a button or list. It is never part of the
// Tab chain, paints nothing, lets every mouse event through to the widgets beneath it, and
// hands the focus on to the window's content view on Tab and Shift-Tab; every other key goes up
// to its parent as usual.
class VexaInitialFocusSinkView : public QWidget {
    Q_OBJECT
public:
    explicit VexaInitialFocusSinkView(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

// The focus sink among the direct children of `window`'s content view (see
// vexaWindowContentView), made when there is none yet: a zero-size, shown child on top of the
// others. When the window has no focus widget yet the sink becomes it, so it takes the focus
// when the window is first activated; a focus widget chosen before stays. None when the window
// has no content view.
VexaInitialFocusSinkView* vexaInstallInitialFocusSinkIfNeeded(QWidget* window);
