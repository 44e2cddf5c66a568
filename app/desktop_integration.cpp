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
#ifdef Q_OS_WIN
    // Built into the program: a Windows Qt has no translations folder of its own.
    const QString folder = QStringLiteral(":/translations");
#else
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
    // Lives as long as the application, which only keeps a pointer to it.
    static QTranslator translator;
    if (!translator.load(QStringLiteral("qtbase_es"), folder))
        return false;
    return QCoreApplication::installTranslator(&translator);
}
