// Where Kelvor's windows appear and which font they write in, whatever the
// window manager (or none at all) and the fonts of the machine.
#pragma once

#include <QMargins>

class QWidget;

namespace kelvor {

// The frame a window manager draws around a window: known once the window
// has been shown; before that, the frame of another visible window of the
// program stands in; without a window manager there is none.
QMargins FrameMargins(const QWidget* window);

// Places the window, frame included, in the middle of its screen's free area.
// When the frame is not known yet, the window is placed again as soon as the
// window manager has put its frame around it.
void CentreOnScreen(QWidget* window);

// Keeps a window that others wait on (a box, a modal window) from being
// minimised: its title bar asks for no minimise button, but some window
// managers draw one all the same (openbox, which then hides the main window
// with it); a window minimised there is shown again at once.
void KeepFromMinimising(QWidget* window);

// Gives a widget its window's font at the given height in pixels (a style
// sheet's font size would replace the family as well).
void SetPixelFont(QWidget* widget, int pixels, bool bold = false);

} // namespace kelvor
