// What every Kelvor program with windows sets up once, before any window
// exists: the application title, Qt's own Russian texts for the standard
// buttons and dialogs, and the fonts that stand in for the classic
// "MS Sans Serif", which is also the font of the message boxes and dialogs;
// the icon of every window.
#pragma once

class QApplication;
class QIcon;

namespace kelvor {

// Kelvor's icon in the sizes built into the programs with windows (the
// drawing app/resources/kelvor.svg, made into PNGs at build time).
QIcon WindowIcon();

void SetUpApplication(QApplication& application);

} // namespace kelvor
