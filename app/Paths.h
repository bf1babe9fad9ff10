// Folder rules of the file dialogs. On Windows a folder ends at a backslash
// or a drive's colon; elsewhere "/" plays the backslash's part.
#pragma once

#include <QString>

namespace kelvor {

// Everything up to and including the last separator (or colon on Windows);
// empty when there is none.
QString FolderPart(const QString& path);

// A dialog's initial folder: a trailing separator is dropped, except directly
// after a drive's colon ("C:\") or when the folder is the root "/".
QString DialogFolder(const QString& folder);

} // namespace kelvor
