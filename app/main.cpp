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
    // The classic style draws group captions on the frame, as the layout's sizes expect.
    QApplication::setStyle(QStringLiteral("Windows"));
    TQuillaneForm form;
    form.CentreOnScreen();
    form.show();
    return QApplication::exec();
}
