// The folder rules that hold on every system; the separators and the root
// are each system's (Paths_posix.cpp, Paths_win32.cpp).
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kelvor {

QString FolderPart(const QString& path)
{
    // The index is signed, so an empty path starts at -1 and falls through to the empty result.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsFolderSeparator(path[i]))
            return path.left(i + 1);
    }
    return QString();
}

bool FolderWritable(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // The X's become a unique name, so no existing file is touched; the probe is deleted when it
    // leaves scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kelvor-probe-XXXXXX")));
    return probe.open();
}

QString DocumentsFolder()
{
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Kelvor"));
}

QString FirstDialogFolder(const QString& programFolder)
{
    return FolderWritable(programFolder) ? programFolder : DocumentsFolder();
}

void PrepareDialogFolder(const QString& folder)
{
    // The comparison is textual: the folder must be spelled as DocumentsFolder() spells it, native
    // separators included, to be created.
    if (!folder.isEmpty() && folder == DocumentsFolder() && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
}

} // namespace kelvor
