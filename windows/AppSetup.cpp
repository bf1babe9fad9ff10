#include "windows/AppSetup.h"

#include "core/Version.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QProxyStyle>
#include <QTranslator>

namespace kelvor {

namespace {

    // The buttons of message boxes and dialogs carry their text alone, as
    // on Windows.
    class NoButtonIcons final : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
            QStyleHintReturn* returned) const override
        {
            if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons)
                return 0;
            return QProxyStyle::styleHint(hint, option, widget, returned);
        }
    };

} // namespace

QIcon WindowIcon()
{
    // Every size the build made (windows/CMakeLists.txt), each PNG's own.
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& name : icons.entryList({ QStringLiteral("kelvor-*.png") }, QDir::Files))
        icon.addFile(icons.filePath(name));
    return icon;
}

void SetUpApplication(QApplication& application)
{
    // The translation is built into the program, so it does not depend on
    // where Qt is installed.
    auto* russian = new QTranslator(&application);
    if (russian->load(QStringLiteral(":/i18n/qtbase_ru.qm")))
        QApplication::installTranslator(russian);
    QApplication::setApplicationName(QStringLiteral("Kelvor"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // The desktop entry's name, so that a desktop shows its icon for the window.
    QApplication::setDesktopFileName(QStringLiteral("kelvor"));
    QApplication::setWindowIcon(WindowIcon());
    QApplication::setStyle(new NoButtonIcons);
    // The windows are laid out for the narrow classic sans serif; where it is
    // missing, these have similar widths and render Cyrillic: its TrueType
    // successor and Tahoma on Windows, the Liberation and DejaVu faces elsewhere.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
            QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed") });
    // The message boxes and file dialogs write in the windows' font too.
    QFont font(QStringLiteral("MS Sans Serif"), 8);
#ifdef Q_OS_WIN
    // Where Windows has none of its own sans serif faces (under wine), the
    // Liberation face stands in, and GDI's full hinting of it at 8 pt and
    // 96 DPI draws no "!" at all ("Нет cвязи"). Antialiased it is drawn, with
    // the same widths.
    const QString used = QFontInfo(font).family();
    if (used != QLatin1String("Microsoft Sans Serif") && used != QLatin1String("Tahoma")
        && used != QLatin1String("MS Sans Serif"))
        font.setStyleStrategy(QFont::PreferAntialias);
#endif
    QApplication::setFont(font);
}

} // namespace kelvor
