// What every Kelvor program with windows sets up once, before any window
// exists: the application title, Qt's own Russian texts for the standard
// buttons and dialogs, and the fonts that stand in for the classic
// "MS Sans Serif", which is also the font of the message boxes and dialogs.
#pragma once

class QApplication;

namespace kelvor {

void SetUpApplication(QApplication& application);

} // namespace kelvor
