// Folder rules on Windows: a backslash, a slash or a drive's colon ends a
// folder, and a drive's root ("C:\") keeps its backslash.
#include "Paths.h"

namespace kelvor {

bool IsFolderSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/');
}

QString DialogFolder(const QString& folder)
{
    if (folder.endsWith(QLatin1Char('\\')) && !folder.endsWith(QLatin1String(":\\")))
        return folder.chopped(1);
    return folder;
}

QString WhereQtLicenceIs()
{
    return QStringLiteral("Тексты лицензий и откуда взять исходный код Qt — в файле\n\r"
                          "THIRD-PARTY.txt и в папке licenses рядом с Kelvor.exe.");
}

} // namespace kelvor
