// Folder rules on Linux: "/" ends a folder, and "/" alone is the root.
#include "Paths.h"

namespace kelvor {

bool IsFolderSeparator(QChar c)
{
    return c == QLatin1Char('/');
}

QString DialogFolder(const QString& folder)
{
    if (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        return folder.chopped(1);
    return folder;
}

QString WhereQtLicenceIs()
{
    return QStringLiteral("Qt здесь — библиотека системы; её лицензия — в\n\r"
                          "/usr/share/doc/libqt6core6/copyright, лицензия Kelvor — в\n\r"
                          "/usr/share/doc/kelvor/copyright.");
}

} // namespace kelvor
