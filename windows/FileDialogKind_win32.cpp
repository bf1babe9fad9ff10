#include "FileDialogKind.h"

namespace kelvor {

// The system's own dialog, in the system's language.
void ChooseDialogKind(QFileDialog&) { }

} // namespace kelvor
