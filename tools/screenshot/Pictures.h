// What kelvor-screenshots pictures differently on each system.
#pragma once

#include <QString>

class QWidget;

// Shows the window, renders it to file (PNG) and says so on standard output;
// false when the file could not be written.
bool Save(QWidget& window, const QString& file);

// "Найти ККМ" in the settings window, pictured against the register emulator
// (settings-found.png, find-progress.png, settings-found-chosen.png,
// settings-not-found.png). Only where the emulator runs, on a
// pseudo-terminal (FindPictures_posix.cpp); Windows takes none
// (FindPictures_win32.cpp).
void PictureFindRegister(const QString& folder, const QString& profile, bool& ok);
