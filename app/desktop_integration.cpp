#include "desktop_integration.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QIcon ApplicationIcon()
{
    return QIcon::fromTheme(QStringLiteral("quillane"),
                            QIcon(QStringLiteral(":/icons/quillane.png")));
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
