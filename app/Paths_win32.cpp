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
    return QStringLiteral("Лицензия Kelvor — в файле LICENSE.txt, тексты лицензий и откуда\n\r"
                          "взять исходный код Qt — в файле THIRD-PARTY.txt и в папке licenses\n\r"
                          "рядом с Kelvor.exe.");
}

} // namespace kelvor
