#include "error_report.h"

#include "exception.h"

#include <QWidget>

namespace {
TErrorReport::Presenter &CurrentPresenter()
{
    static TErrorReport::Presenter presenter;
    return presenter;
}

void ShowModalBox(const TErrorReport::Box &box)
{
    QMessageBox message(box.icon, box.caption, box.text, box.buttons);
    // Messages quote file names and extensions, which may look like markup ("<i>").
    message.setTextFormat(Qt::PlainText);
    message.exec();
}
} // namespace

void TErrorReport::Show(const QString &text)
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const Box box{ApplicationTitle, text, QMessageBox::Critical, QMessageBox::Ok};
    if (CurrentPresenter())
        CurrentPresenter()(box);
    else
        ShowModalBox(box);
}

bool TErrorReport::Run(const std::function<void()> &handler) noexcept
{
    QString text;
    try {
        handler();
        return true;
    } catch (...) {
        text = FailureText(std::current_exception());
    }
    try {
        Show(text);
    } catch (...) {
        // Nothing sensible is left to tell the user when the report itself fails.
    }
    return false;
}

void TErrorReport::SetPresenter(Presenter presenter)
{
    CurrentPresenter() = std::move(presenter);
}
