#include "quillane_form.h"

TQuillaneForm::TQuillaneForm(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Quillane (Español)"));
    setFixedSize(657, 560);
}
