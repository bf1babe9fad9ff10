#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kelvor {

namespace {

    bool IsSeparator(QChar c)
    {
#ifdef Q_OS_WIN
        return c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/');
#else
        return c == QLatin1Char('/');
#endif
    }

} // namespace

QString FolderPart(const QString& path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSeparator(path[i]))
            return path.left(i + 1);
    }
    return QString();
}

QString DialogFolder(const QString& folder)
{
#ifdef Q_OS_WIN
    if (folder.endsWith(QLatin1Char('\\')) && !folder.endsWith(QLatin1String(":\\")))
        return folder.chopped(1);
#else
    if (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        return folder.chopped(1);
#endif
    return folder;
}

bool FolderWritable(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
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
    if (!folder.isEmpty() && folder == DocumentsFolder() && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
}

} // namespace kelvor
