#include "desktop_integration.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QIcon ApplicationIcon()
{
#ifdef Q_OS_WIN
    // No icon themes on Windows: the executable's own icon, every size of it, serves.
    return QIcon();
#else
    return QIcon::fromTheme(QStringLiteral("quillane"),
                            QIcon(QStringLiteral(":/icons/quillane.png")));
#endif
}

bool InstallQtTranslations()
{
    // Lives as long as the application, which only keeps a pointer to it.
    static QTranslator translator;
    if (!translator.load(QStringLiteral("qtbase_es"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}
