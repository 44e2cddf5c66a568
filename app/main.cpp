#include "desktop_integration.h"
#include "error_report.h"
#include "formats.h"
#include "image_memory.h"
#include "quillane_form.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    TFormatsRegistration formats;
    QApplication application(argc, argv);
    // Made while memory is plentiful; without them the window still works.
    KeepImageThreads();
    // An empty display name keeps Qt from appending anything to the window's title.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(ApplicationTitle);
    // Task bars match the window to the menu entry (and its icon) by this name.
    QApplication::setDesktopFileName(QStringLiteral("quillane"));
    InstallQtTranslations();
    // The classic style draws group captions on the frame, as the layout's sizes expect.
    QApplication::setStyle(QStringLiteral("Windows"));
    TQuillaneForm form;
    form.CentreOnScreen();
    form.show();
    return QApplication::exec();
}
