// No "Найти ККМ" pictures on Windows: the register emulator runs on a
// pseudo-terminal, which Windows has not (Pictures.h).
#include "Pictures.h"

void PictureFindRegister(const QString&, const QString&, bool&) { }
