#include "formats.h"
#include "quillane_form.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    TFormatsRegistration formats;
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QStringLiteral("Quillane"));
    TQuillaneForm form;
    form.show();
    return QApplication::exec();
}
