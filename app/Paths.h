// Folder rules of the file dialogs. On Windows a folder ends at a backslash
// or a drive's colon; elsewhere "/" plays the backslash's part
// (Paths_posix.cpp, Paths_win32.cpp).
#pragma once

#include <QString>

namespace kelvor {

// Whether c ends a folder in a path: "\\", "/" or a drive's ":" on Windows,
// "/" elsewhere.
bool IsFolderSeparator(QChar c);

// Everything up to and including the last separator (or colon on Windows);
// empty when there is none.
QString FolderPart(const QString& path);

// A dialog's initial folder: a trailing separator is dropped, except directly
// after a drive's colon ("C:\") or when the folder is the root "/".
QString DialogFolder(const QString& folder);

// Whether a file can be made in folder: tried with a temporary file, made
// and removed (a folder's mode or rights tell it less reliably on Windows).
bool FolderWritable(const QString& folder);

// The dialogs' folder when the program's own cannot be written (unpacked
// under Program Files): Documents\Kelvor, in the system's separators.
QString DocumentsFolder();

// The dialogs' first folder when none is stored: the program's folder when a
// file can be made there, else DocumentsFolder().
QString FirstDialogFolder(const QString& programFolder);

// Before a dialog opens in folder: DocumentsFolder() is made when it is
// missing (its first use); any other folder is left as it is.
void PrepareDialogFolder(const QString& folder);

// Where the licence of Qt is found, for the About box: beside Kelvor.exe on
// Windows (THIRD-PARTY.txt, licences), the system's Qt package elsewhere.
QString WhereQtLicenceIs();

} // namespace kelvor
